/*
 * Turns the import thread's progress calls into relay signals. The counts live in atomics; errors
 * and warnings also go into reportedMessages, tagged with the account that Start stored under
 * accountLock_. Start resets the counts and sends progress at once. Later updates pass through
 * SendProgress, which skips any update within 100 ms of the last one sent. Finish sends the
 * current counts before emitting finished.
 */
#include "wizard/status_progress.h"

#include <cstdlib>
#include <cstring>

#include "wizard/catalog_text.h"

namespace Talvex::Wizard {
namespace {

constexpr int64_t kProgressIntervalMs = 100;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// TALVEX_TEST_CRASH=item:N makes the import's thread fault on its Nth item,
// so a test can see the crash handling of a real import (dump file and the
// statistics block in the import's log). Nothing else reads it.
int CrashAfterItemsFromEnvironment() {
    const char* value = std::getenv("TALVEX_TEST_CRASH");
    // A result of 0 disables the fault: ItemDone compares after incrementing, so done_ is at least
    // 1 there. A non-numeric suffix also yields 0.
    if (!value || std::strncmp(value, "item:", 5) != 0) return 0;
    return std::atoi(value + 5);
}

void Fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

StatusProgress::StatusProgress(ImportParams& params, ImportProgressRelay& relay)
    : params_(params), relay_(relay), crashAfterItems_(CrashAfterItemsFromEnvironment()) {}

std::string StatusProgress::Account() const {
    std::lock_guard lock(accountLock_);
    return account_;
}

void StatusProgress::Start(const std::string& account) {
    {
        std::lock_guard lock(accountLock_);
        account_ = account;
    }
    errors_ = warnings_ = done_ = total_ = 0;
    emit relay_.started(ToQt(account));
    SendProgress(true);
}

void StatusProgress::ReportErrorText(const std::string& text) {
    ++errors_;
    params_.reportedMessages.Add(ReportKind::Error, Account(), text);
    SendProgress(false);
}

void StatusProgress::ReportWarningText(const std::string& text) {
    ++warnings_;
    params_.reportedMessages.Add(ReportKind::Warning, Account(), text);
    SendProgress(false);
}

void StatusProgress::SetTotal(int32_t items) {
    total_ = items;
    SendProgress(false);
}

void StatusProgress::ItemDone() {
    if (++done_ == crashAfterItems_) Fault();
    SendProgress(false);
}

void StatusProgress::SetDone(int32_t items) {
    done_ = items;
    SendProgress(false);
}

void StatusProgress::SetStatusText(const std::string& text) { emit relay_.statusText(ToQt(text)); }

void StatusProgress::Finish() {
    SendProgress(true);
    emit relay_.finished();
}

void StatusProgress::SendProgress(bool now) {
    const int64_t time = NowMs();
    int64_t last = lastSentMs_.load();
    // Forced sends skip both checks. Otherwise, with a send at 1000 ms, a call at 1050 returns
    // early and a call at 1100 goes through. The exchange lets only one of several simultaneous
    // callers emit.
    if (!now && time - last < kProgressIntervalMs) return;
    if (!now && !lastSentMs_.compare_exchange_strong(last, time)) return;  // another call sent it
    lastSentMs_ = time;
    emit relay_.progressed(done_, total_, errors_, warnings_);
}

}  // namespace Talvex::Wizard
