// How the import engine talks to whoever shows its progress (the wizard's
// status page or the console display), the list of errors and warnings kept
// until the end of an import, and the process-wide cancel flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace Talvex {

enum class ReportKind { Error, Warning };

struct ReportedMessage {
    ReportKind kind = ReportKind::Error;
    std::string account;  // the account given to the last Start
    std::string text;     // the formatted message
    bool isWarning() const { return kind == ReportKind::Warning; }
};

// Errors and warnings in the order reported. The import thread appends while
// the user-interface thread reads, so every operation takes the entry lock.
class ReportedMessageList {
public:
    ReportedMessageList() = default;
    ReportedMessageList(const ReportedMessageList& other);
    ReportedMessageList& operator=(const ReportedMessageList& other);

    // Appends one entry and returns the new count of entries of that kind.
    size_t Add(ReportKind kind, std::string account, std::string text);
    std::vector<ReportedMessage> Snapshot() const;
    size_t Count(ReportKind kind) const;
    size_t Size() const;
    void Clear();

private:
    static size_t Index(ReportKind kind) { return kind == ReportKind::Warning ? 1 : 0; }

    mutable std::mutex mutex_;
    std::vector<ReportedMessage> items_;
    size_t counts_[2] = {0, 0};  // errors, warnings
};

// Implemented by the status page and by the console display. All calls come
// from the thread that runs the import; implementations synchronise with their
// own user-interface thread.
class IImportProgress {
public:
    virtual ~IImportProgress() = default;

    // A new import of one PST into `account` begins: counts go back to 0.
    virtual void Start(const std::string& account) = 0;
    // One error or warning, already formatted (see ReportError/ReportWarning).
    virtual void ReportErrorText(const std::string& text) = 0;
    virtual void ReportWarningText(const std::string& text) = 0;
    virtual void SetTotal(int32_t items) = 0;
    virtual void ItemDone() = 0;
    virtual void SetDone(int32_t items) = 0;
    virtual void Poll() = 0;
    virtual void Finish() = 0;
    virtual void SetStatusText(const std::string& text) = 0;

    // The format is usually a catalog text; a translation with the wrong
    // conversions renders placeholders instead of misreading the arguments.
    template <class... A>
    void ReportError(std::string_view format, const A&... args) {
        ReportErrorText(Format(format, args...));
    }
    template <class... A>
    void ReportWarning(std::string_view format, const A&... args) {
        ReportWarningText(Format(format, args...));
    }

    // What an import leaves out for a fault, besides the error or warning
    // that names it: items of the PST (a folder that cannot be read or
    // created counts with every item it holds; an item that cannot be
    // opened, read or sent) and attachments whose data cannot be read. A
    // count above 0 means the PST did not arrive whole, whatever the number
    // of errors says. Each attempt of an import counts afresh (ResetLosses),
    // as a retry walks again every item not yet imported.
    void CountLostItems(int32_t items) { lostItems_ += items; }
    void CountLostAttachment() { ++lostAttachments_; }
    // A loss whose size the damaged file no longer tells (a folder that
    // cannot be opened and whose count cannot be read, a damaged index):
    // items may be missing beyond LostItems.
    void CountUncountedLoss() { ++uncountedLosses_; }
    int32_t LostItems() const { return lostItems_; }
    int32_t LostAttachments() const { return lostAttachments_; }
    int32_t UncountedLosses() const { return uncountedLosses_; }
    void ResetLosses() {
        lostItems_ = 0;
        lostAttachments_ = 0;
        uncountedLosses_ = 0;
    }

private:
    std::atomic<int32_t> lostItems_{0};
    std::atomic<int32_t> lostAttachments_{0};
    std::atomic<int32_t> uncountedLosses_{0};
};

// Set by the user-interface thread when the user confirms a cancel; polled by
// the folder walk between folders and items. A late read lets one more item
// through, nothing worse.
std::atomic<bool>& CancelRequested();

}  // namespace Talvex
