// Walking the PST: folders through hierarchy tables, items through contents
// tables filtered and sorted by the store, and the item handler that receives
// them. Two drivers: the recursive folder walk (ScanFolder) used to replicate
// the folder tree, and the two-phase scan (Scan) that collects the wanted
// items of all folders first and then processes them oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "core/import_progress.h"
#include "platform/mapi/interfaces.h"
#include "store/mapi_message.h"
#include "store/store.h"

namespace Talvex::MAPI {

namespace PM = Platform::Mapi;

// An opened folder: the folder object, its display name ("/" for the root)
// and entry ID. `path` is the names from the root joined with "/"
// ("/", "/Inbox", "/Inbox/Sub"). Cheap to copy; copies share the object.
class MapiFolder {
public:
    MapiFolder() = default;
    MapiFolder(std::shared_ptr<PM::Folder> folder, std::string name, std::string entryId, std::string path)
        : folder_(std::move(folder)), name_(std::move(name)), entryId_(std::move(entryId)), path_(std::move(path)) {}

    bool IsOpen() const { return folder_ != nullptr; }
    PM::Folder& Object() const { return *folder_; }
    std::shared_ptr<PM::Folder> ObjectPtr() const { return folder_; }
    const std::string& Name() const { return name_; }
    const std::string& EntryId() const { return entryId_; }
    const std::string& Path() const { return path_; }
    // PR_CONTAINER_CLASS_W, none when absent.
    std::optional<std::string> ContainerClass() const;

private:
    std::shared_ptr<PM::Folder> folder_;
    std::string name_;
    std::string entryId_;
    std::string path_;
};

// The kind of a folder by its container class.
enum class FolderKind : int { Mail = 1, Contact = 3, Appointment = 5, Task = 6 };
FolderKind KindOfFolder(const MapiFolder& folder);
FolderKind KindOfContainerClass(const std::optional<std::string>& containerClass);

// Receives the folders and items of a walk. Exceptions thrown by the item
// operations are caught per item by the scan (see Scan).
class IItemHandler {
public:
    virtual ~IItemHandler() = default;
    // A folder is entered; `parent` is null for the root. False skips the
    // folder's items and its subfolders (EndFolder still follows).
    virtual bool BeginFolder(const MapiFolder& folder, const MapiFolder* parent) = 0;
    virtual void EndFolder(const MapiFolder& folder) = 0;
    // False leaves the item out (already imported).
    virtual bool IsItemWanted(const std::string& searchKey);
    virtual void OnMail(MapiMessage& message, const MapiFolder& folder) = 0;
    virtual void OnContact(MapiMessage& message, const MapiFolder& folder) = 0;
    virtual void OnNewAppointmentOrTask(MapiMessage& message, const MapiFolder& folder) = 0;
    virtual void OnMeetingRequest(MapiMessage& message, const MapiFolder& folder) = 0;
    // An item of a class no operation above takes (sticky notes, journal
    // entries, task requests, forms of other programs). The importer reports
    // each one, so that no class vanishes without a word.
    virtual void OnOtherItem(MapiMessage&, const MapiFolder&) {}
    // The end of a Scan: the handler drops its per-run list.
    virtual void ClearRunList() {}
    // An item's work may go on after its operation returns (an upload on
    // another connection); the item is then open until the handler settles
    // it. True when the item just handed over is open.
    virtual bool LastItemOpen() { return false; }
    // The open items settled since the last call, oldest first: true for
    // one that failed (reported by the handler already). `waitForAll` waits
    // for open items, until none is open or one has failed.
    virtual std::vector<bool> TakeSettled(bool /*waitForAll*/) { return {}; }
};

// Calls the handler operation of the item's class (OnOtherItem for a class
// no other operation takes, or none at all). Always true.
bool DispatchByClass(MapiMessage& message, const MapiFolder& folder, IItemHandler& handler);

// Rows of a MAPI table, 50 at a time, after the iterator's column set,
// restriction and sort order are applied.
class MapiTableIterator {
public:
    static constexpr uint32_t kBatchSize = 50;

    virtual ~MapiTableIterator() = default;
    void Initialize(std::shared_ptr<PM::Table> table, const MapiFolder& parent);
    virtual const std::vector<uint32_t>& GetProps() const = 0;
    virtual const std::vector<PM::SortOrder>* GetSortOrder() const = 0;
    // Null means no restriction.
    virtual std::optional<PM::Restriction> GetRestriction(bool isContactFolder, int reserved) const = 0;

    // The table's row count after restriction (0 after a setup error).
    uint32_t Total() const { return total_; }
    uint32_t Consumed() const { return consumed_; }
    // Why the table could not be set up (its rows then are none), S_OK when it could.
    PM::HRESULT SetupError() const { return setupError_; }
    // Rows the table counted but could not give.
    uint32_t Missing() const { return missing_; }

protected:
    // The next row, or null at the end. Throws HRException when a batch read fails.
    const PM::Row* NextRow();
    const MapiFolder& Parent() const { return parent_; }

private:
    std::shared_ptr<PM::Table> table_;
    MapiFolder parent_;
    PM::RowSet batch_;
    uint32_t position_ = 0;
    uint32_t consumed_ = 0;
    uint32_t total_ = 0;
    uint32_t missing_ = 0;
    PM::HRESULT setupError_ = PM::S_OK;
};

class FolderIterator : public MapiTableIterator {
public:
    const std::vector<uint32_t>& GetProps() const override;
    const std::vector<PM::SortOrder>* GetSortOrder() const override { return nullptr; }
    std::optional<PM::Restriction> GetRestriction(bool, int) const override { return std::nullopt; }
    // The next normal folder (search folders are passed over); false at the
    // end. When opening it fails (HRException), LastRow says which it was.
    bool GetNext(MapiFolder& folderOut);
    // The path, the node id, the item count (PR_CONTENT_COUNT) and whether
    // it has subfolders (PR_SUBFOLDERS) of the folder of the last row taken;
    // none when unreadable.
    const std::string& LastPath() const { return lastPath_; }
    uint32_t LastNode() const { return lastNode_; }
    std::optional<uint32_t> LastCount() const { return lastCount_; }
    std::optional<bool> LastHasSubfolders() const { return lastHasSubfolders_; }

private:
    std::string lastPath_;
    uint32_t lastNode_ = 0;
    std::optional<uint32_t> lastCount_;
    std::optional<bool> lastHasSubfolders_;
};

class MessageIterator : public MapiTableIterator {
public:
    // The switches of `params` choose the items the restriction lets through.
    explicit MessageIterator(const ImportParams& params) : params_(params) {}
    const std::vector<uint32_t>& GetProps() const override;
    const std::vector<PM::SortOrder>* GetSortOrder() const override;
    std::optional<PM::Restriction> GetRestriction(bool isContactFolder, int reserved) const override;
    // Entry ID, submit time (0 when absent) and search key of the next row.
    bool GetNext(std::string& entryIdOut, uint64_t& submitTimeOut, std::string& searchKeyOut);
    // The subject of the row GetNext gave last, none when unreadable.
    const std::optional<std::string>& LastSubject() const { return lastSubject_; }
    // Opens the next item; clears `message` and returns false at the end.
    bool GetNextMessage(MapiMessage& message);

private:
    const ImportParams& params_;
    std::optional<std::string> lastSubject_;
};

// The item filter for the switches of ImportParams (no restriction is
// never answered: with no item type the filter matches nothing).
PM::Restriction BuildItemRestriction(bool isContactFolder, const ImportParams& params);

// Throws HRException when the table cannot be had.
void GetFolderIterator(const MapiFolder& folder, FolderIterator& iterator);
void GetMessageIterator(const MapiFolder& folder, MessageIterator& iterator);

// Process-wide: a store that refused a restriction is read unrestricted
// from then on.
bool RestrictionsDisabled();
void SetRestrictionsDisabled(bool disabled);

// The store's tag of the marker of items whose body was never downloaded
// (an IMAP header-only item); none when the store cannot name it.
std::optional<uint32_t> LookUpHeaderItemTag(PM::MsgStore& store);

// One queued item of the two-phase scan.
struct ScanItem {
    uint64_t submitTime = 0;
    std::string entryId;
    MapiFolder folder;
    std::optional<std::string> subject;  // from the contents table, to name the item if it fails
};

// PR_CONTENT_COUNT of a folder: the items it holds by its own count; none
// when unreadable.
std::optional<uint32_t> ContentCount(const MapiFolder& folder);
// PR_SUBFOLDERS of a folder: whether it has subfolders by its own word;
// none when unreadable.
std::optional<bool> HasSubfolders(const MapiFolder& folder);
// The items of a folder and of every folder below it, by their own counts
// (search folders are not counted): what is lost when the folder is left
// out as a whole. Subfolders that cannot be listed or opened count nothing.
uint32_t ItemsBelow(const MapiFolder& folder);

// The node id of a PST entry ID (0 for any other): how a lost item is named
// so that it can be found in the file (pstdump shows node ids).
uint32_t NodeOfEntryId(const std::string& entryId);

// Reports `items` items of the PST as lost: an error with the text, counted
// by the progress (IImportProgress::CountLostItems; none: only logged), and logged.
void ReportLostItems(IImportProgress* progress, const std::string& text, int32_t items);
// The same for a loss of items whose number cannot be told
// (IImportProgress::CountUncountedLoss).
void ReportUncountedLoss(IImportProgress* progress, const std::string& text);
// One item that is not imported, named by its folder path, its subject
// ("" when unreadable) and its node id, with the reason.
void ReportLostItem(IImportProgress* progress, const std::string& folderPath, const std::optional<std::string>& subject,
                    const std::string& entryId, const std::string& reason);

// What the protected call of one item came to.
enum class ItemOutcome { Handled, Failed, ThresholdReached };

class MailboxScanner {
public:
    // The folder selection, item switches, error threshold, dump directory
    // and progress come from `params`, which must outlive the scanner.
    explicit MailboxScanner(const ImportParams& params) : params_(params) {}

    // The folder walk: mode 0 dispatches each folder's items as it goes;
    // any other mode walks the folders only.
    void ScanFolder(int mode, Session& session, Store& store, const MapiFolder& folder, const MapiFolder* parent,
                    IItemHandler& handler);
    // The two-phase scan over `folders`: collect wanted items, then process
    // them oldest first (undated first) through the protected call.
    int Scan(Session& session, Store& store, IItemHandler& handler, const std::vector<MapiFolder>& folders);

    // The appointment checks of the calendar conversion (duplicate UIDs):
    // false leaves the appointment out. Without one every appointment is
    // dispatched. `seenUids` is emptied when Scan ends.
    using AppointmentCheck = std::function<bool(MapiMessage& message, std::set<std::string>& seenUids)>;
    void SetAppointmentCheck(AppointmentCheck check) { appointmentCheck_ = std::move(check); }

    // Failed items of this scanner so far.
    int ErrorCount() const { return errorCount_; }
    // Failed items since the last one handled, counted against ImportParams.errorThreshold.
    int FailuresInARow() const { return failuresInARow_; }

private:
    // The second phase of Scan: the queued items, oldest first.
    template <class Queue>
    void ProcessQueued(Queue& queue, Session& session, IItemHandler& handler, IImportProgress* progress);
    void ProtectedDispatch(MapiMessage& message, const MapiFolder& folder, IItemHandler& handler);
    // Counts an item in the order the items were handed over: one that is
    // still open holds back the count of those after it.
    void CountItem(ItemOutcome outcome);
    void CountDispatched(ItemOutcome outcome, IItemHandler& handler);
    void CountSettled(const std::vector<bool>& settled);
    // The end of a walk: waits for the handler's open items and counts them.
    void SettleOpenItems(IItemHandler& handler);
    // Items handed over that are still open: when the walk stops at its
    // error limit they are not tried either.
    int32_t OpenItems() const;
    void ApplyCount(ItemOutcome outcome);
    void CheckThreshold() const;

    const ImportParams& params_;
    std::set<std::string> appointmentUids_;
    AppointmentCheck appointmentCheck_;
    int errorCount_ = 0;
    int failuresInARow_ = 0;
    std::deque<std::optional<ItemOutcome>> uncounted_;  // oldest first; none while open
};

}  // namespace Talvex::MAPI
