/*
 * Replaces global `operator new` and `operator delete` to track live heap bytes and their peak
 * since the last `ResetPeak`.
 */
#include "alloc_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    // Counts usable size, not `n`, so `delete` can subtract the same amount from the pointer
    // alone. The loop raises the peak only while live exceeds it, retrying if another thread
    // changed it.
    const size_t live = g_live += malloc_usable_size(p);
    for (size_t peak = g_peak; live > peak && !g_peak.compare_exchange_weak(peak, live);) {}
    return p;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace Talvex::Mime::Testing {

size_t LiveHeapBytes() { return g_live; }
void ResetPeak() { g_peak = g_live.load(); }
size_t PeakHeapBytes() { return g_peak; }

}  // namespace Talvex::Mime::Testing
