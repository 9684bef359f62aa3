#include "store/folder_walk.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <queue>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/import_log.h"
#include "core/import_params.h"
#include "core/import_progress.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/store_objects.h"
#include "platform/msg/message_file.h"
#include "store/named_props.h"
#include "store/report_text.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

constexpr char kObjectsFile[] = "store/folder_walk";
constexpr char kScanName[] = "Talvex::MAPI::MailboxScanner::Scan";

std::atomic<bool> g_restrictionsDisabled{false};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Place(const HRException& e) { return Format("%s(Ln:%d)", e.File(), e.Line()); }

bool Cancelled() { return CancelRequested().load(); }

// With a folder selection, a folder is walked when it is selected or lies on
// the way to a selected one.
bool IsSelected(const MapiFolder& folder, const ImportParams& p) {
    if (!p.selectFolders) return true;
    const std::string& path = folder.Path();
    for (const std::string& s : p.selectedFolders) {
        if (s == path || path == "/") return true;
        if (s.size() > path.size() && s.compare(0, path.size(), path) == 0 && s[path.size()] == '/') return true;
    }
    return false;
}

std::string ChildPath(const MapiFolder& parent, const std::string& name) {
    return parent.Path() == "/" ? "/" + name : parent.Path() + "/" + name;
}

Restriction ClassContent(const char* cls, uint32_t fuzzy) {
    return Restriction::Content(fuzzy, PR_MESSAGE_CLASS_W, PropValue::String(PR_MESSAGE_CLASS_W, cls));
}

std::string Text(const char* key) { return MessageCatalog::Text(key); }

// The items of a folder whose contents table failed with `hr`: those the
// table counted and did not give, or, when it could not even count them,
// all the folder holds by its own count.
void ReportUnreadableItems(IImportProgress* progress, const MapiFolder& folder, HRESULT hr,
                           const MessageIterator& items) {
    LogMessage("Skipping the items of folder: %s", folder.Path());
    const auto code = static_cast<uint32_t>(hr);
    if (items.Total() > 0) {
        ReportLostItems(progress,
                        Format(Text("ERR_FOLDER_ITEMS_UNREADABLE"), folder.Path(), code,
                               static_cast<int32_t>(items.Total() - items.Consumed())),
                        static_cast<int32_t>(items.Total() - items.Consumed()));
    } else if (const auto count = ContentCount(folder)) {
        ReportLostItems(progress,
                        Format(Text("ERR_FOLDER_ITEMS_UNREADABLE"), folder.Path(), code, static_cast<int32_t>(*count)),
                        static_cast<int32_t>(*count));
    } else {
        ReportUncountedLoss(progress, Format(Text("ERR_FOLDER_ITEMS_UNCOUNTED"), folder.Path(), code));
    }
}

void ReportMissingRows(IImportProgress* progress, const MapiFolder& folder, const MessageIterator& items) {
    if (items.Missing() == 0) return;
    const auto missing = static_cast<int32_t>(items.Missing());
    ReportLostItems(progress, Format(Text("ERR_ROWS_MISSING"), folder.Path(), missing), missing);
}

// A folder the reader read round damage in: its own count says how many
// items it held, and what could not be found of them is lost.
void ReportItemsLostToDamage(IImportProgress* progress, const MapiFolder& folder) {
    const std::vector<std::string> damage = DamageOfFolder(folder.Object());
    if (damage.empty()) return;
    for (const std::string& text : damage) LogMessage("Damage in folder %s: %s", folder.Path(), text);
    const auto count = ContentCount(folder);
    if (!count) {
        // A table read in part with no count to hold it against: what it
        // lost is beyond counting.
        if (MessagesReadInPart(folder.Object()))
            ReportUncountedLoss(progress, Format(Text("ERR_FOLDER_ITEMS_MISSING_UNCOUNTED"), folder.Path()));
        return;
    }
    std::shared_ptr<Table> table;
    uint32_t rows = 0;
    if (Failed(folder.Object().GetContentsTable(MAPI_UNICODE, table)) || !table ||
        Failed(table->GetRowCount(0, rows)) || rows >= *count)
        return;
    const auto lost = static_cast<int32_t>(*count - rows);
    ReportLostItems(progress,
                    Format(Text("ERR_FOLDER_ITEMS_MISSING"), folder.Path(), static_cast<int32_t>(*count),
                           static_cast<int32_t>(rows), lost),
                    lost);
}

// Messages whose folder was lost with the damaged index: no folder offers
// them, so they are named and counted here, once a scan. The rest of the
// store's damage only goes to the log; what it cost shows in the folders.
void ReportUnreachableItems(IImportProgress* progress, Store& store, bool selectFolders) {
    if (!store.IsOpen()) return;
    for (const std::string& text : DamageOfStore(store.Object())) LogMessage("Damage in the file: %s", text);
    const FolderWalkLedger& ledger = store.WalkLedger();
    // A message lost with the index is named by its folder's table, or
    // counted by the folder's count when that table is lost too, and a
    // folder lost with it by its row in its parent's table. Only a folder
    // whose subfolders could not all be listed can have lost folders that
    // nothing names: then neither their items' number nor their names can
    // be told.
    const std::vector<std::string> index = IndexDamageOfStore(store.Object());
    if (!index.empty()) {
        const auto places = static_cast<int32_t>(index.size());
        if (ledger.walked && ledger.treeWhole)
            ReportLostItems(progress, Format(Text("ERR_INDEX_DAMAGED_COUNTED"), places, index.front()), 0);
        else ReportUncountedLoss(progress, Format(Text("ERR_INDEX_DAMAGED"), places, index.front()));
    }
    // Contact fields, appointment times and task dates are stored under
    // names: with the map damaged they read as absent. Each item that keeps
    // such fields is named in a warning as it is read, and one that then
    // looks empty is counted as not imported rather than left out by rule.
    const std::vector<std::string> names = NameMapDamageOfStore(store.Object());
    if (!names.empty())
        ReportLostItems(progress,
                        Format(Text("ERR_NAME_MAP_DAMAGED"), static_cast<int32_t>(names.size()), names.front()), 0);
    std::vector<std::string> lost;
    for (const UnreachableMessage& m : UnreachableMessagesOfStore(store.Object())) {
        if (ledger.accountedFolders.count(m.folder)) LogMessage("Accounted for with its folder: %s", m.text);
        else lost.push_back(m.text);
    }
    if (lost.empty()) return;
    // With a folder selection there is no telling whether they were wanted.
    if (selectFolders) {
        LogMessage("%d items lost with their folders are not counted: only some folders were selected",
                   static_cast<int>(lost.size()));
        return;
    }
    for (const std::string& text : lost) ReportLostItems(progress, Format(Text("ERR_UNREACHABLE_ITEM"), text), 1);
}

}  // namespace

std::optional<uint32_t> ContentCount(const MapiFolder& folder) {
    PropValue v;
    if (!folder.IsOpen() || Failed(GetOneProp(folder.Object(), PR_CONTENT_COUNT, v)) || v.IsError())
        return std::nullopt;
    return static_cast<uint32_t>(v.i);
}

std::optional<bool> HasSubfolders(const MapiFolder& folder) {
    PropValue v;
    if (!folder.IsOpen() || Failed(GetOneProp(folder.Object(), PR_SUBFOLDERS, v)) || v.IsError()) return std::nullopt;
    return v.i != 0;
}

uint32_t ItemsBelow(const MapiFolder& folder) {
    uint32_t items = ContentCount(folder).value_or(0);
    try {
        FolderIterator subfolders;
        GetFolderIterator(folder, subfolders);
        for (;;) {
            MapiFolder sub;
            try {
                if (!subfolders.GetNext(sub)) break;
            } catch (const HRException&) {
                items += subfolders.LastCount().value_or(0);
                if (subfolders.Total() == 0) break;
                continue;
            }
            items += ItemsBelow(sub);
        }
    } catch (const HRException&) {}
    return items;
}

uint32_t NodeOfEntryId(const std::string& entryId) {
    std::string recordKey;
    uint32_t nid = 0;
    return ParsePstEntryId(entryId, recordKey, nid) ? nid : 0;
}

void ReportLostItems(IImportProgress* progress, const std::string& text, int32_t items) {
    LogMessage("**Error**: %s", text);
    if (auto* p = progress) {
        p->ReportErrorText(text);
        p->CountLostItems(items);
    }
}

void ReportUncountedLoss(IImportProgress* progress, const std::string& text) {
    ReportLostItems(progress, text, 0);
    if (progress) progress->CountUncountedLoss();
}

void ReportLostItem(IImportProgress* progress, const std::string& folderPath, const std::optional<std::string>& subject,
                    const std::string& entryId, const std::string& reason) {
    const std::string name = subject ? "\"" + *subject + "\"" : Text("INFO_SUBJECT_UNREADABLE");
    ReportLostItems(progress, Format(Text("ERR_ITEM_NOT_IMPORTED"), name, folderPath, NodeOfEntryId(entryId), reason),
                    1);
}

bool RestrictionsDisabled() { return g_restrictionsDisabled.load(); }
void SetRestrictionsDisabled(bool disabled) { g_restrictionsDisabled = disabled; }

std::optional<std::string> MapiFolder::ContainerClass() const {
    if (!folder_) return std::nullopt;
    PropValue v;
    if (Failed(GetOneProp(*folder_, PR_CONTAINER_CLASS_W, v)) || v.IsError()) return std::nullopt;
    return v.s;
}

FolderKind KindOfContainerClass(const std::optional<std::string>& cls) {
    if (!cls) return FolderKind::Mail;
    if (strcasecmp(cls->c_str(), "IPF.Task") == 0) return FolderKind::Task;
    if (strcasecmp(cls->c_str(), "IPF.Appointment") == 0) return FolderKind::Appointment;
    if (strcasecmp(cls->c_str(), "IPF.Contact") == 0) return FolderKind::Contact;
    return FolderKind::Mail;
}

FolderKind KindOfFolder(const MapiFolder& folder) { return KindOfContainerClass(folder.ContainerClass()); }

bool IItemHandler::IsItemWanted(const std::string&) { return true; }

bool DispatchByClass(MapiMessage& message, const MapiFolder& folder, IItemHandler& handler) {
    auto cls = message.MessageClass();
    if (!cls) {
        handler.OnOtherItem(message, folder);
        return true;
    }
    // Reports (delivery, non-delivery, read receipts) are mail in the
    // user's mailbox, whatever the class they report on.
    if (IsMailClass(*cls) || IsReportClass(*cls)) {
        handler.OnMail(message, folder);
    } else if (IsContactClass(*cls)) {
        handler.OnContact(message, folder);
    } else if (IsAppointmentClass(*cls) || IsTaskClass(*cls)) {
        handler.OnNewAppointmentOrTask(message, folder);
    } else if (IsMeetingRequestClass(*cls)) {
        handler.OnMeetingRequest(message, folder);
    } else {
        handler.OnOtherItem(message, folder);
    }
    return true;
}

// ---------------------------------------------------------------- tables

void MapiTableIterator::Initialize(std::shared_ptr<Table> table, const MapiFolder& parent) {
    table_ = std::move(table);
    parent_ = parent;
    batch_.clear();
    position_ = consumed_ = total_ = missing_ = 0;
    setupError_ = S_OK;
    if (!table_) return;
    for (;;) {
        bool error = false;
        HRESULT hr = table_->SetColumns(GetProps(), 0);
        if (Failed(hr)) {
            LogMessage("HRException-[hr:0x%x] file:%S(Ln:%d)", static_cast<uint32_t>(hr), kObjectsFile, __LINE__);
            error = true;
        }
        if (GetRestriction(false, 0)) {
            bool isContactFolder = KindOfFolder(parent_) == FolderKind::Contact;
            if (!RestrictionsDisabled()) {
                auto restriction = GetRestriction(isContactFolder, 0);
                hr = table_->Restrict(&*restriction, 0);
                if (Failed(hr)) {
                    LogMessage("HRException- Restrict() failed. [hr:0x%x], file:%S(Ln:%d)", static_cast<uint32_t>(hr),
                               kObjectsFile, __LINE__);
                    LogMessage("No restrictions would be applied now.");
                    SetRestrictionsDisabled(true);
                    table_.reset();
                    hr = parent_.Object().GetContentsTable(MAPI_UNICODE, table_);
                    if (Failed(hr)) TALVEX_THROW_HR(hr);
                    continue;
                }
            }
        }
        if (const auto* sorts = GetSortOrder()) {
            hr = table_->SortTable(*sorts, 0);
            // Unsorted rows are still every row: the scan orders its queue itself.
            if (Failed(hr))
                LogMessage("HRException- SortTable() failed. [hr:0x%x], file:%S(Ln:%d)", static_cast<uint32_t>(hr),
                           kObjectsFile, __LINE__);
        }
        if (!error) {
            hr = table_->GetRowCount(0, total_);
            if (Failed(hr)) {
                LogMessage("HRException-GetRowCount() failed. [hr:0x%x], file:%S(Ln:%d)", static_cast<uint32_t>(hr),
                           kObjectsFile, __LINE__);
                error = true;
            }
        }
        HRESULT setup = hr;
        hr = table_->QueryRows(kBatchSize, 0, batch_);
        if (Failed(hr)) {
            LogMessage("HRException-QueryRows() failed. [hr:0x%x], file:%S(Ln:%d)", static_cast<uint32_t>(hr),
                       kObjectsFile, __LINE__);
        }
        if (Failed(hr) || error) {
            setupError_ = Failed(hr) ? hr : Failed(setup) ? setup : MAPI_E_CALL_FAILED;
            total_ = 0;
            batch_.clear();
            LogMessage("Some of the items may get skipped.");
        }
        return;
    }
}

const Row* MapiTableIterator::NextRow() {
    if (total_ == 0) return nullptr;
    if (position_ >= batch_.size()) {
        if (consumed_ >= total_) return nullptr;
        batch_.clear();
        uint32_t requested = std::min(total_ - consumed_, kBatchSize);
        HRESULT hr = table_->QueryRows(static_cast<int32_t>(requested), 0, batch_);
        if (Failed(hr)) {
            total_ = 0;  // the table cannot go on; end the iteration after this error
            TALVEX_THROW_HR(hr);
        }
        if (batch_.size() < requested) {
            uint32_t missing = requested - static_cast<uint32_t>(batch_.size());
            LogMessage("**Warning**: %d Table Rows Requested, Got just %d, hr = %d", requested,
                       static_cast<uint32_t>(batch_.size()), hr);
            missing_ += missing;
            consumed_ += missing;
        }
        position_ = 0;
    }
    if (batch_.empty()) return nullptr;
    ++consumed_;
    return &batch_[position_++];
}

const std::vector<uint32_t>& FolderIterator::GetProps() const {
    static const std::vector<uint32_t> cols = {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_FOLDER_FLAGS, PR_CONTENT_COUNT,
                                               PR_SUBFOLDERS};
    return cols;
}

bool FolderIterator::GetNext(MapiFolder& folderOut) {
    while (const Row* row = NextRow()) {
        if (row->size() < 3 || (*row)[2].IsError() || ((*row)[2].i & 0x4) == 0 || (*row)[1].IsError()) continue;
        const std::string& entryId = (*row)[1].s;
        std::string name = (*row)[0].IsError() ? std::string() : (*row)[0].s;
        // A folder whose name cannot be read is told by its node id.
        lastPath_ = ChildPath(Parent(), name.empty() ? Format("(node 0x%X)", NodeOfEntryId(entryId)) : name);
        lastNode_ = NodeOfEntryId(entryId);
        lastCount_.reset();
        lastHasSubfolders_.reset();
        if (row->size() > 3 && !(*row)[3].IsError()) lastCount_ = static_cast<uint32_t>((*row)[3].i);
        if (row->size() > 4 && !(*row)[4].IsError()) lastHasSubfolders_ = (*row)[4].i != 0;
        uint32_t type = 0;
        std::shared_ptr<Unknown> obj;
        HRESULT hr = Parent().Object().OpenEntry(entryId, MAPI_BEST_ACCESS, type, obj);
        auto folder = std::dynamic_pointer_cast<Folder>(obj);
        if (Failed(hr) || !folder) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_INVALID_OBJECT);
        folderOut = MapiFolder(folder, name, entryId, ChildPath(Parent(), name));
        return true;
    }
    return false;
}

const std::vector<uint32_t>& MessageIterator::GetProps() const {
    static const std::vector<uint32_t> cols = {PR_ENTRYID, PR_CLIENT_SUBMIT_TIME, PR_SEARCH_KEY, PR_SUBJECT_W};
    return cols;
}

const std::vector<SortOrder>* MessageIterator::GetSortOrder() const {
    static const std::vector<SortOrder> sorts = {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}};
    return &sorts;
}

std::optional<Restriction> MessageIterator::GetRestriction(bool isContactFolder, int) const {
    return BuildItemRestriction(isContactFolder, params_);
}

Restriction BuildItemRestriction(bool isContactFolder, const ImportParams& p) {
    constexpr uint32_t kSub = FL_SUBSTRING | FL_IGNORECASE;
    constexpr uint32_t kFull = FL_FULLSTRING | FL_IGNORECASE;
    // The classes each switch takes. Posts are mail in all their forms
    // (IPM.Post and the custom IPM.Post.* forms).
    auto mails = [&] {
        return std::vector<Restriction>{ClassContent("ipm.note", kSub), ClassContent("ipm", kFull),
                                        ClassContent("ipm.post", kSub)};
    };
    auto contacts = [&] {
        return std::vector<Restriction>{ClassContent("ipm.contact", kSub), ClassContent("ipm.distlist", kSub)};
    };
    auto tasks = [&] { return std::vector<Restriction>{ClassContent("ipm.task", kSub)}; };
    auto calendar = [&] {
        return std::vector<Restriction>{ClassContent("ipm.appointment", kSub), ClassContent("ipm.schedule", kSub)};
    };
    std::vector<Restriction> classes, known;
    const std::pair<bool, std::vector<Restriction>> groups[] = {{p.importMails, mails()},
                                                                {p.importContacts, contacts()},
                                                                {p.importTasks, tasks()},
                                                                {p.importCalendar, calendar()}};
    for (const auto& [wanted, group] : groups) {
        for (const Restriction& r : group) {
            known.push_back(r);
            if (wanted) classes.push_back(r);
        }
    }
    // A class no switch covers (sticky notes, journal entries, forms of other
    // programs, no class at all) is let through whenever anything is wanted:
    // the handler reports it, so that no kind of item vanishes unseen.
    if (!classes.empty()) classes.push_back(Restriction::Not(Restriction::Or(std::move(known))));
    Restriction classClause = Restriction::Or(std::move(classes));

    std::optional<Restriction> headerClause;
    if (!p.importHeaderOnly && p.headerItemTag != kUnknownPropertyTag) {
        uint32_t tag = p.headerItemTag;
        headerClause =
            Restriction::Or({Restriction::Not(Restriction::Exist(tag)),
                             Restriction::And({Restriction::Exist(tag),
                                               Restriction::Property(RELOP_EQ, tag, PropValue::Long(tag, 0))})});
    }

    std::vector<Restriction> all;
    if (p.hasStartDate && !isContactFolder) {
        auto start = static_cast<int64_t>(p.startDate);
        Restriction submitted = Restriction::And(
            {Restriction::Exist(PR_CLIENT_SUBMIT_TIME),
             Restriction::Property(RELOP_GE, PR_CLIENT_SUBMIT_TIME, PropValue::Long(PR_CLIENT_SUBMIT_TIME, start))});
        Restriction created = Restriction::And(
            {Restriction::Not(Restriction::Exist(PR_CLIENT_SUBMIT_TIME)), Restriction::Exist(PR_CREATION_TIME),
             Restriction::Property(RELOP_GE, PR_CREATION_TIME, PropValue::Long(PR_CREATION_TIME, start))});
        all.push_back(Restriction::Or({std::move(submitted), std::move(created)}));
    }
    all.push_back(std::move(classClause));
    if (headerClause) all.push_back(std::move(*headerClause));
    if (all.size() == 1) return std::move(all[0]);
    return Restriction::And(std::move(all));
}

bool MessageIterator::GetNext(std::string& entryIdOut, uint64_t& submitTimeOut, std::string& searchKeyOut) {
    const Row* row = NextRow();
    if (!row) return false;
    entryIdOut = row->size() > 0 && !(*row)[0].IsError() ? (*row)[0].s : std::string();
    submitTimeOut = row->size() > 1 && !(*row)[1].IsError() ? static_cast<uint64_t>((*row)[1].i) : 0;
    searchKeyOut.clear();
    if (row->size() < 3 || (*row)[2].IsError()) LogMessage("PR_SEARCH_KEY error");
    else searchKeyOut = (*row)[2].s;
    lastSubject_.reset();
    if (row->size() > 3 && !(*row)[3].IsError()) lastSubject_ = (*row)[3].s;
    return true;
}

bool MessageIterator::GetNextMessage(MapiMessage& message) {
    const Row* row = NextRow();
    if (!row) {
        message.Clear();
        return false;
    }
    if (row->empty() || (*row)[0].IsError()) TALVEX_THROW_HR(MAPI_E_INVALID_ENTRYID);
    uint32_t type = 0;
    std::shared_ptr<Unknown> obj;
    HRESULT hr = Parent().Object().OpenEntry((*row)[0].s, MAPI_BEST_ACCESS, type, obj);
    auto msg = std::dynamic_pointer_cast<Message>(obj);
    if (Failed(hr) || !msg) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_INVALID_OBJECT);
    message.Initialize(msg);
    return true;
}

void GetFolderIterator(const MapiFolder& folder, FolderIterator& iterator) {
    std::shared_ptr<Table> table;
    HRESULT hr = folder.Object().GetHierarchyTable(MAPI_UNICODE, table);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    iterator.Initialize(table, folder);
}

void GetMessageIterator(const MapiFolder& folder, MessageIterator& iterator) {
    std::shared_ptr<Table> table;
    HRESULT hr = folder.Object().GetContentsTable(MAPI_UNICODE, table);
    if (Failed(hr)) {
        LogMessage("GetMessageIterator: GetContentsTable Failed:%x", static_cast<uint32_t>(hr));
        TALVEX_THROW_HR(hr);
    }
    PropValue name;
    if (Succeeded(GetOneProp(folder.Object(), PR_DISPLAY_NAME_W, name)) && !name.IsError()) {
        uint32_t count = 0;
        hr = table->GetRowCount(0, count);
        if (Failed(hr)) {
            LogMessage("GetMessageIterator: GetRowCount Failed:%x", static_cast<uint32_t>(hr));
            TALVEX_THROW_HR(hr);
        }
        if (count != 0 && !name.s.empty()) LogMessage("Processing %d items of folder %s.", count, name.s);
    }
    iterator.Initialize(table, folder);
}

std::optional<uint32_t> LookUpHeaderItemTag(MsgStore& store) {
    NamedProperty name;
    name.guid = PSETID_Common;
    name.kind = MNID_ID;
    name.lid = 0x8578;
    std::vector<uint32_t> tags;
    HRESULT hr = store.GetIDsFromNames({name}, 0, tags);
    if (Succeeded(hr) && hr != MAPI_W_ERRORS_RETURNED && tags.size() == 1 && PROP_TYPE(tags[0]) != PT_ERROR)
        return CHANGE_PROP_TYPE(tags[0], PT_LONG);
    return std::nullopt;
}

// ---------------------------------------------------------------- scans

void MailboxScanner::CheckThreshold() const {
    int threshold = params_.errorThreshold;
    if (threshold != 0 && failuresInARow_ >= threshold)
        throw ::Talvex::TalvexException(MessageCatalog::Text("ERR_TOO_MANY"), "error_threshold_reached.");
}

namespace {

// What is known of an item when its work fails: enough to name it.
struct ItemNames {
    const std::string& dateText;
    const MapiFolder& folder;
    const std::string& entryId;
    std::optional<std::string> subject;
};

// Runs one item's work and turns its failure into a reported, counted error
// naming the item, so that a bad item costs only itself and is never lost
// unseen.
template <class Work>
ItemOutcome RunProtected(Work work, int& errorCount, const ItemNames& item, PM::Message* object,
                         const ImportParams& params) {
    IImportProgress* progress = params.progress;
    std::string reason;
    try {
        work();
        return ItemOutcome::Handled;
    } catch (const Rpc::RpcException& e) {
        reason = Format(Text("ERR_RPC"), e.Text());
        LogMessage("**Warning**:RPC Error: %s", e.Text());
    } catch (const ::Talvex::TalvexException& e) {
        if (e.Code() == "error_threshold_reached") {
            int threshold = params.errorThreshold;
            if (threshold != 0) {
                errorCount = threshold;
                return ItemOutcome::ThresholdReached;
            }
        } else if (e.Code() == kItemReportedCode) {
            // The adder has named and counted this item already.
            ++errorCount;
            return ItemOutcome::Failed;
        }
        reason = Format(Text("WARN_TALVEX_EXCEPTION"), e.Message());
        LogMessage("**Warning**:Talvex Exception: %s, %s", e.Message(), e.Code());
    } catch (const HRException& e) {
        reason = e.Result() == 6 ? Text("ERR_ACCESS_DENIED")
                                 : Format(Text("ERR_COM_EXCEPTION"), static_cast<uint32_t>(e.Result()), Place(e));
        LogMessage("**Warning**:COM Exception: %x at %hs", static_cast<uint32_t>(e.Result()), Place(e));
    } catch (...) {
        LogFailure("**Warning**:Unable to process message d(%S) Folder Name - %s", item.dateText, item.folder.Name());
        reason = Format(Text("WARN_COULDNOT_PROCESS"), item.dateText, item.folder.Name());
        const std::string dir = DumpDirectory(params);
        if (object && !dir.empty() && !item.entryId.empty()) {
            std::string path = Format("%s/%s%s", dir, Hex(item.entryId), ".msg");
            if (Succeeded(Platform::Msg::SaveMessageFile(*object, path)))
                LogMessage("(MI): The MAPI message was logged to %s: ", path);
        }
    }
    ++errorCount;
    ReportLostItem(progress, item.folder.Path(), item.subject, item.entryId, reason);
    return ItemOutcome::Failed;
}

// An item that keeps fields under names the damaged map no longer tells:
// they are not imported, and the item is named so that the user knows
// which ones to look at.
void ReportNamedFieldsLost(IImportProgress* progress, const ItemNames& item) {
    const std::string name = item.subject ? "\"" + *item.subject + "\"" : Text("INFO_SUBJECT_UNREADABLE");
    const std::string text =
        Format(Text("WARN_NAMED_FIELDS_LOST"), name, item.folder.Path(), NodeOfEntryId(item.entryId));
    LogMessage("**Warning**: %s", text);
    if (progress) progress->ReportWarningText(text);
}

// A subfolder that cannot be opened: neither its items nor its subfolders
// can be walked. What its parent's table says of it counts its own items.
void ReportUnopenableFolder(IImportProgress* progress, const FolderIterator& subfolders, HRESULT hr,
                            FolderWalkLedger& ledger) {
    const auto code = static_cast<uint32_t>(hr);
    if (const auto count = subfolders.LastCount()) {
        ReportLostItems(
            progress, Format(Text("ERR_FOLDER_UNOPENABLE"), subfolders.LastPath(), code, static_cast<int32_t>(*count)),
            static_cast<int32_t>(*count));
        // Its messages the file still has are in that count.
        ledger.accountedFolders.insert(subfolders.LastNode());
    } else {
        ReportUncountedLoss(progress, Format(Text("ERR_FOLDER_UNOPENABLE_UNCOUNTED"), subfolders.LastPath(), code));
    }
    // Its count is its own items': what its subfolders held is not told.
    if (subfolders.LastHasSubfolders().value_or(true)) ledger.treeWhole = false;
}

}  // namespace

// The threshold counts failures in a row, as the message adder does: an item
// handled in between shows that the store and the server still work, and a
// few bad items in a large store must not keep every later one out, run
// after run.
void MailboxScanner::CountItem(ItemOutcome outcome) {
    if (outcome == ItemOutcome::ThresholdReached || uncounted_.empty()) {
        ApplyCount(outcome);
        return;
    }
    uncounted_.push_back(outcome);
}

void MailboxScanner::CountDispatched(ItemOutcome outcome, IItemHandler& handler) {
    const bool open = handler.LastItemOpen();
    if (outcome == ItemOutcome::Handled && open) uncounted_.emplace_back(std::nullopt);
    else CountItem(outcome);
    CountSettled(handler.TakeSettled(false));
}

void MailboxScanner::CountSettled(const std::vector<bool>& settled) {
    auto next = uncounted_.begin();
    for (const bool failed : settled) {
        next = std::find(next, uncounted_.end(), std::nullopt);
        if (next == uncounted_.end()) break;
        if (failed) ++errorCount_;
        *next = failed ? ItemOutcome::Failed : ItemOutcome::Handled;
    }
    while (!uncounted_.empty() && uncounted_.front()) {
        ApplyCount(*uncounted_.front());
        uncounted_.pop_front();
        CheckThreshold();
    }
}

int32_t MailboxScanner::OpenItems() const {
    return static_cast<int32_t>(std::count(uncounted_.begin(), uncounted_.end(), std::nullopt));
}

void MailboxScanner::SettleOpenItems(IItemHandler& handler) {
    while (!uncounted_.empty()) {
        std::vector<bool> settled;
        try {
            settled = handler.TakeSettled(true);
        } catch (const ::Talvex::TalvexException& e) {
            // The handler's own error limit, met by an item settled last.
            if (e.Code() != "error_threshold_reached" || params_.errorThreshold == 0) throw;
            ApplyCount(ItemOutcome::ThresholdReached);
            CheckThreshold();
        }
        if (settled.empty()) break;
        CountSettled(settled);
    }
    CheckThreshold();
}

void MailboxScanner::ApplyCount(ItemOutcome outcome) {
    switch (outcome) {
    case ItemOutcome::Handled: failuresInARow_ = 0; break;
    case ItemOutcome::Failed: ++failuresInARow_; break;
    case ItemOutcome::ThresholdReached: failuresInARow_ = params_.errorThreshold; break;
    }
}

void MailboxScanner::ProtectedDispatch(MapiMessage& message, const MapiFolder& folder, IItemHandler& handler) {
    const std::string date = message.IsInitialized() ? message.SubmitDateText() : std::string("No Date");
    const std::string entryId = message.EntryId();
    const ItemNames names{date, folder, entryId, message.IsInitialized() ? message.Subject() : std::nullopt};
    CountDispatched(RunProtected([&] { DispatchByClass(message, folder, handler); }, errorCount_, names,
                                 message.IsInitialized() ? &message.Object() : nullptr, params_),
                    handler);
    CheckThreshold();
}

void MailboxScanner::ScanFolder(int mode, Session& session, Store& store, const MapiFolder& folder,
                                const MapiFolder* parent, IItemHandler& handler) {
    if (!IsSelected(folder, params_)) return;
    IImportProgress* progress = params_.progress;
    FolderWalkLedger& ledger = store.WalkLedger();
    if (!parent) ledger = FolderWalkLedger{true, true, {}};
    ledger.accountedFolders.insert(NodeOfEntryId(folder.EntryId()));
    bool entered = handler.BeginFolder(folder, parent);
    if (mode == 0 && entered) {
        MessageIterator items(params_);
        try {
            GetMessageIterator(folder, items);
            if (Failed(items.SetupError())) TALVEX_THROW_HR(items.SetupError());
            const std::string noDate = "No Date";
            while (!Cancelled()) {
                MapiMessage message;
                bool more = true;
                const ItemNames names{noDate, folder, {}, std::nullopt};
                if (RunProtected([&] { more = items.GetNextMessage(message); }, errorCount_, names, nullptr, params_) !=
                    ItemOutcome::Handled)
                    CountItem(ItemOutcome::Failed);
                if (!more) break;
                if (message.IsInitialized()) ProtectedDispatch(message, folder, handler);
                if (items.Total() == 0) break;
            }
        } catch (const HRException& e) {
            LogMessage("ScanFolder::GetMessageIterator Exception: %x at %hs", static_cast<uint32_t>(e.Result()),
                       Place(e));
            ReportUnreadableItems(progress, folder, e.Result(), items);
        }
        ReportMissingRows(progress, folder, items);
    }
    if (entered) {
        FolderIterator subfolders;
        // Folders lost from a table read in part are known nowhere else,
        // unless the folder says it had none.
        if (SubfoldersReadInPart(folder.Object()) && HasSubfolders(folder).value_or(true)) ledger.treeWhole = false;
        try {
            GetFolderIterator(folder, subfolders);
            if (Failed(subfolders.SetupError())) TALVEX_THROW_HR(subfolders.SetupError());
            while (!Cancelled()) {
                MapiFolder sub;
                try {
                    if (!subfolders.GetNext(sub)) break;
                } catch (const HRException& e) {
                    LogMessage("ScanFolder::GetNext Exception: %x at %hs", static_cast<uint32_t>(e.Result()), Place(e));
                    ReportUnopenableFolder(progress, subfolders, e.Result(), ledger);
                    if (subfolders.Total() == 0) break;
                    continue;
                }
                if (store.SpecialFolderOf(sub.EntryId()) == kSyncIssues) continue;
                ScanFolder(mode, session, store, sub, &folder, handler);
            }
            if (subfolders.Missing() != 0) {
                ledger.treeWhole = false;
                ReportUncountedLoss(progress, Format(Text("ERR_SUBFOLDERS_UNREADABLE"), folder.Path(),
                                                     static_cast<uint32_t>(MAPI_E_NOT_FOUND)));
            }
        } catch (const HRException& e) {
            ledger.treeWhole = false;
            LogMessage("ScanFolder::GetFolderIterator Exception: %x at %hs", static_cast<uint32_t>(e.Result()),
                       Place(e));
            ReportUncountedLoss(
                progress, Format(Text("ERR_SUBFOLDERS_UNREADABLE"), folder.Path(), static_cast<uint32_t>(e.Result())));
        }
    }
    handler.EndFolder(folder);
}

int MailboxScanner::Scan(Session& session, Store& store, IItemHandler& handler,
                         const std::vector<MapiFolder>& folders) {
    IImportProgress* progress = params_.progress;
    try {
        MapiFolder root;
        store.GetRootFolder(root);
        LogMessage("%hs. calling NamedProps::Init() using the root store folder", kScanName);
        if (!MAPI::NamedProps::Init(root.Object())) LogMessage("%hs. NamedProps::Init() - failed", kScanName);
    } catch (...) {
        LogFailure("%hs.  could not get the root folder for the store, named props are going to be a problem",
                   kScanName);
    }
    LogMessage("Starting mid scan");
    if (progress) progress->SetStatusText(MessageCatalog::Text("INFO_IDENTIFYING_MSGS"));

    struct Queued {
        ScanItem item;
        uint64_t order;
    };
    // Oldest first (undated items, time 0, before all); equal times in the
    // order they were found.
    auto later = [](const Queued& a, const Queued& b) {
        return a.item.submitTime != b.item.submitTime ? a.item.submitTime > b.item.submitTime : a.order > b.order;
    };
    std::priority_queue<Queued, std::vector<Queued>, decltype(later)> heap(later);
    uint64_t found = 0;
    int32_t skipped = 0;
    for (const MapiFolder& folder : folders) {
        if (Cancelled()) break;
        MessageIterator items(params_);
        try {
            GetMessageIterator(folder, items);
            if (Failed(items.SetupError())) TALVEX_THROW_HR(items.SetupError());
            std::string entryId, searchKey;
            uint64_t submitTime = 0;
            while (items.GetNext(entryId, submitTime, searchKey)) {
                if (handler.IsItemWanted(searchKey))
                    heap.push(Queued{ScanItem{submitTime, entryId, folder, items.LastSubject()}, found++});
                else ++skipped;
            }
            ReportItemsLostToDamage(progress, folder);
        } catch (const HRException& e) {
            LogMessage("Scan::GetMessageIterator Exception: %x at %hs", static_cast<uint32_t>(e.Result()), Place(e));
            ReportUnreadableItems(progress, folder, e.Result(), items);
        } catch (...) {
            LogFailure("Scan::GetMessageIterator exception: Uknown");
            ReportUnreadableItems(progress, folder, MAPI_E_CALL_FAILED, items);
        }
        ReportMissingRows(progress, folder, items);
    }
    ReportUnreachableItems(progress, store, params_.selectFolders);
    LogMessage("mid scan ended");
    if (progress) {
        progress->SetTotal(static_cast<int32_t>(heap.size()) + skipped);
        progress->SetDone(skipped);
    }

    // Past the error limit the items still queued are not tried: they are
    // lost to this run as surely as the failed ones, and counted so.
    auto countUntried = [&heap, progress, this] {
        const int32_t untried = static_cast<int32_t>(heap.size()) + OpenItems();
        if (untried == 0) return;
        ReportLostItems(progress, Format(Text("ERR_ITEMS_NOT_TRIED"), untried), untried);
    };
    try {
        ProcessQueued(heap, session, handler, progress);
        SettleOpenItems(handler);
    } catch (const ::Talvex::TalvexException& e) {
        if (e.Code() == "error_threshold_reached.") countUntried();
        throw;
    }
    handler.ClearRunList();
    appointmentUids_.clear();
    return 0;
}

template <class Queue>
void MailboxScanner::ProcessQueued(Queue& heap, Session& session, IItemHandler& handler, IImportProgress* progress) {
    while (!heap.empty() && !Cancelled()) {
        CheckThreshold();
        ScanItem item = heap.top().item;
        heap.pop();
        if (progress) progress->ItemDone();
        uint32_t type = 0;
        std::shared_ptr<Unknown> obj;
        HRESULT hr = session.Object().OpenEntry(item.entryId, MAPI_BEST_ACCESS, type, obj);
        auto object = std::dynamic_pointer_cast<PM::Message>(obj);
        if (Failed(hr) || !object) {
            if (Succeeded(hr)) hr = MAPI_E_INVALID_OBJECT;
            LogMessage("**Warning**: Unable to open message (%x) id %s", static_cast<uint32_t>(hr), Hex(item.entryId));
            ReportLostItem(progress, item.folder.Path(), item.subject, item.entryId,
                           Format(Text("WARN_OPEN_MSG"), static_cast<uint32_t>(hr), Hex(item.entryId)));
            ++errorCount_;
            CountItem(ItemOutcome::Failed);
            continue;
        }
        MapiMessage message;
        const std::string date = DateText(item.submitTime == 0 ? -1 : static_cast<int64_t>(item.submitTime));
        ItemNames names{date, item.folder, item.entryId, item.subject};
        const ItemOutcome outcome = RunProtected(
            [&] {
                message.Initialize(object);
                if (auto subject = message.Subject()) names.subject = std::move(subject);
                if (message.LosesNamedValues()) ReportNamedFieldsLost(progress, names);
                if (message.IsAppointment() && appointmentCheck_ && !appointmentCheck_(message, appointmentUids_))
                    return;
                DispatchByClass(message, item.folder, handler);
            },
            errorCount_, names, object.get(), params_);
        CountDispatched(outcome, handler);
        CheckThreshold();
    }
}

}  // namespace Talvex::MAPI
