// The item handler of the second folder walk: turns each wanted item into a
// server request (mail: MIME uploaded, then an add-message request), queues
// it in the current batch and sends the batch when a limit is reached. After
// each batch every item is matched to its own answer: confirmed items go to
// the progress log, refused ones are reported, dumped and counted against
// the error threshold.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calendar/convert/conversion.h"
#include "core/import_params.h"
#include "import/folder_map.h"
#include "import/import_statistics.h"
#include "import/progress_log.h"
#include "rpc/batch_request.h"
#include "rpc/mailbox.h"
#include "rpc/upload_pool.h"
#include "store/contact_record.h"
#include "store/folder_walk.h"
#include "store/message_to_mime.h"
#include "store/store.h"

namespace Talvex {

// A batch is sent once it holds more than this many items or bytes, or when
// this long has passed since the last one.
inline constexpr size_t kBatchMaxItems = 32;
inline constexpr int32_t kBatchMaxBytes = 65536;
inline constexpr double kBatchMaxAgeDays = 0.0035;  // 302.4 seconds

class MessageAdder : public MAPI::IItemHandler {
public:
    // Days (as an OLE automation date counts them) of a monotonic clock.
    using Clock = std::function<double()>;

    MessageAdder(FolderMap& folderMap, MAPI::Store& store, MAPI::Session& session, Rpc::Mailbox& mailbox,
                 ImportParams& params, std::string targetAccount, std::string pstBaseName);
    ~MessageAdder() override;
    MessageAdder(const MessageAdder&) = delete;
    MessageAdder& operator=(const MessageAdder&) = delete;

    void OpenProgressLog(std::string_view prefix = kProgressLogPrefix);
    // Fetches the account's tags and starts the first batch.
    void Prepare();
    // The final forced flush and the run's statistics.
    void Finish();

    bool BeginFolder(const MAPI::MapiFolder&, const MAPI::MapiFolder*) override { return true; }
    void EndFolder(const MAPI::MapiFolder&) override {}
    bool IsItemWanted(const std::string& searchKey) override;
    void OnMail(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override;
    void OnContact(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override;
    void OnNewAppointmentOrTask(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override;
    // Meeting requests and responses are mail, with their text/calendar part
    // once a calendar part maker is set (the calendar layer's).
    void OnMeetingRequest(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override;
    void OnOtherItem(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override;
    // With more than one upload connection a mail is open from its hand-over
    // until its upload has answered and it is in the batch (or reported).
    bool LastItemOpen() override { return std::exchange(lastItemOpen_, false); }
    // Waiting for all stops after a failed mail: the walk counts it first.
    std::vector<bool> TakeSettled(bool waitForAll) override;
    // Forgets the mails still open: the walk stopped at its error limit, and
    // one at a time they would not have been read. Their uploads are never
    // used; they are not recorded, so the next run tries them again.
    void DropOpenItems() { open_.clear(); }
    size_t OpenCount() const { return open_.size(); }

    // Makes the text/calendar part of a meeting request or response; none
    // leaves the mail with its text alone.
    using CalendarPartMaker = std::function<std::optional<MAPI::CalendarPart>(MAPI::MapiMessage& message)>;
    void SetCalendarPartMaker(CalendarPartMaker maker) { calendarPartMaker_ = std::move(maker); }

    // Sends the batch when a limit is reached, or (forced) whenever items
    // are queued. Throws TalvexException (kAdderThresholdCode) when refused
    // items reach the error threshold.
    void FlushBatch(bool force);

    const ImportStatistics& Statistics() const { return *statistics_; }
    int FailedItems() const { return failedItems_; }
    size_t PendingCount() const { return pending_.size(); }
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // The flags text of a mail: "u" unread, "s" sent (from me, or below the
    // sent folder), "r" replied, "w" forwarded, "f" flagged, "d" draft.
    static std::string FlagsOf(const MAPI::MapiMessage& message, bool underSentFolder);

private:
    enum class Kind { Mail, Contact, Appointment, Task };
    struct PendingItem {
        int64_t requestId = -1;
        std::string entryId;
        std::string searchKey;
        Kind kind = Kind::Mail;
        std::string folder;  // how the user is told which item it was
        std::string subject;
        bool namesLost = false;  // fields kept under names the damaged file no longer tells
    };
    // A mail whose upload runs on another connection. It keeps its MIME
    // until it is settled (a failed upload saves it, a logged one dumps it).
    struct OpenMail {
        PendingItem item;
        std::shared_ptr<Rpc::MemoryStream> mime;
        uint64_t size = 0;
        int64_t folderId = -1;
        std::string flags;
        std::vector<int64_t> tags;
        int64_t received = 0;
        std::future<Rpc::UploadOutcome> upload;
    };
    // Hands the mail's upload to the pool, after settling the oldest open
    // mails while every connection is taken.
    void UploadBeside(OpenMail mail);
    // Settles the oldest open mail: waits for its upload, then adds it to
    // the batch or reports it as the importing thread would have.
    // True when the mail failed.
    bool SettleFront();
    // Settles the oldest mails whose uploads have answered, up to a failed one.
    void SettleReady();
    void SettleAll();
    // A failed mail is settled that the walk has not counted yet.
    bool FailureUncollected() const;
    // The token of an open mail's upload; an expired session is renewed and
    // the upload made again here.
    std::optional<std::string> TokenOf(OpenMail& mail);
    // Puts an added mail into the batch and sends the batch when full.
    void QueueMail(PendingItem item, uint64_t size);
    PendingItem Pending(int64_t requestId, const MAPI::MapiMessage& message, const MAPI::MapiFolder& folder,
                        Kind kind) const;
    // An item the server never got: an error that names it, counted as
    // attempted, not recorded (the next run tries it again). Throws the
    // walk's "already reported" failure, so that it counts against the
    // threshold of failures in a row without a second message.
    [[noreturn]] void ItemNotSent(const std::string& folder, const std::string& subject, const std::string& reason);
    void ReportNotImported(const std::string& folder, const std::string& subject, const std::string& reason);
    // Runs the sending part of one item's work; a transport failure or a
    // missing upload ends in ItemNotSent.
    template <class Work>
    auto Sending(const MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, Work&& work) -> decltype(work());
    // The same for an item named by its folder and subject.
    template <class Name, class Work>
    auto SendingAs(const std::string& folder, Name&& subject, Work&& work) -> decltype(work());
    // The answer an item's request gets back.
    static Rpc::ItemKind AnswerKindOf(Kind kind);

    int64_t FolderIdOf(const MAPI::MapiFolder& folder) const;
    bool SkippedByFolder(int64_t folderId) const;
    std::vector<int64_t> TagIdsFor(const std::vector<std::string>& categories);
    void SendBatch();
    void CheckOwnResponse(const PendingItem& item, const Rpc::Response& answer, const Rpc::BatchAnswer& results,
                          const std::string& requestXml, std::set<std::string>& dumpedFiles);
    void KeepUploadedBody(const PendingItem& item, const std::string& requestXml, std::set<std::string>& dumpedFiles);
    void SaveItemAsMessageFile(const PendingItem& item, int dumpNumber);
    void DumpExchange(int dumpNumber, const std::string& requestXml, const Rpc::Response& answer);
    bool ThresholdReached() const { return params_.errorThreshold != 0 && failedItems_ >= params_.errorThreshold; }
    void AddMail(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, const MAPI::MimeExtras& extras);
    // The contact record of an item; a value that cannot be read fails the
    // item with a text that names its node.
    MAPI::ContactRecord ReadContact(MAPI::MapiMessage& message, int64_t folderId, std::string& invalidMembers);
    // The picture's bytes; none when there is none, or (reported) when it
    // cannot be read: the contact goes on without it.
    std::optional<std::string> ReadContactPicture(MAPI::MapiMessage& message, int64_t folderId);
    // Logs what is done with a list and answers whether it is queued: a list
    // without valid members is dropped.
    bool AcceptGroup(const MAPI::ContactRecord& record, const std::string& invalidMembers, const std::string& dateText,
                     int64_t folderId);
    void QueueContact(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, MAPI::ContactRecord& record,
                      std::optional<std::string> picture, int64_t folderId, const std::vector<int64_t>& tags);
    // The parts of a calendar item its conversion could not keep, each a warning.
    void ReportConversion(const Mail::ConversionReport& report, const std::string& dateText, int64_t folderId,
                          const std::string& subject);

    FolderMap& folderMap_;
    MAPI::Store& store_;
    MAPI::Session& session_;
    Rpc::Mailbox& mailbox_;
    std::vector<Mail::Tag> tags_;
    uint32_t tagColor_ = 0;
    ImportParams& params_;
    std::string targetAccount_;
    std::string pstBaseName_;
    ProgressLog progressLog_;
    int32_t batchBytes_ = 0;
    std::shared_ptr<ImportStatistics> statistics_;
    std::vector<PendingItem> pending_;
    int failedItems_ = 0;
    bool tagsEnabled_ = true;
    bool noBatch_ = false;
    Clock clock_;
    std::optional<double> lastFlush_;
    CalendarPartMaker calendarPartMaker_;
    std::unique_ptr<Rpc::UploadPool> pool_;  // none: each upload on the importing thread
    std::deque<OpenMail> open_;              // oldest first
    std::vector<bool> settled_;              // since the walk last asked: true = failed
    bool lastItemOpen_ = false;
};

}  // namespace Talvex
