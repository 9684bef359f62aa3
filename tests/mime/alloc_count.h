#pragma once
// Live and peak heap bytes of the test program (operator new is replaced in
// alloc_count.cpp), for checks that a piece of work allocates no more than
// its output.
#include <cstddef>

namespace Talvex::Mime::Testing {

size_t LiveHeapBytes();
// Starts a new peak measurement at the current live size.
void ResetPeak();
size_t PeakHeapBytes();

}  // namespace Talvex::Mime::Testing
