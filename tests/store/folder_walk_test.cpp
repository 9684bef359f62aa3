// The folder walk and the two-phase scan over in-memory stores with
// injected faults: batches, short batches, refused restrictions, the item
// filter, Sync Issues, oldest-first order, class dispatch and the protected
// per-item call.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "store/folder_walk.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;

// One day in 100-nanosecond ticks: 86400 seconds × 10000000.
constexpr int64_t kDay = 864000000000LL;
// Item times are given as offsets from this tick count, so multiples of kDay move them by whole
// days.
constexpr int64_t k2010 = 129067776000000000LL;  // 2010-01-01

// A table that passes everything to the store's own table and notes the
// size of every batch it is asked for and gives.
class ObservedTable : public Table {
public:
    // Forwards every call unchanged to the wrapped table; only QueryRows also records how many
    // rows it gave.
    explicit ObservedTable(std::shared_ptr<Table> t) : t_(std::move(t)) {}
    HRESULT SetColumns(const std::vector<uint32_t>& tags, uint32_t f) override { return t_->SetColumns(tags, f); }
    HRESULT QueryColumns(uint32_t f, std::vector<uint32_t>& tags) override { return t_->QueryColumns(f, tags); }
    HRESULT Restrict(const Restriction* r, uint32_t f) override { return t_->Restrict(r, f); }
    HRESULT SortTable(const std::vector<SortOrder>& s, uint32_t f) override { return t_->SortTable(s, f); }
    HRESULT GetRowCount(uint32_t f, uint32_t& c) override { return t_->GetRowCount(f, c); }
    HRESULT SeekRow(uint32_t b, int32_t n, int32_t* s) override { return t_->SeekRow(b, n, s); }
    HRESULT QueryRows(int32_t n, uint32_t f, RowSet& rows) override {
        // The size is recorded after the inner call, whatever result it returns.
        HRESULT hr = t_->QueryRows(n, f, rows);
        given.push_back(static_cast<int>(rows.size()));
        return hr;
    }
    // Row counts of each QueryRows call, in call order.
    std::vector<int> given;

private:
    std::shared_ptr<Table> t_;
};

class WalkTest : public testing::Test {
protected:
    // Restriction use is a process-wide switch, so it is reset both here and in TearDown, and a
    // test that disables it can't affect the next. Each test gets a fresh memory store with the
    // standard folders, plus the inbox's node.
    void SetUp() override {
        ClearImportParams();
        SetRestrictionsDisabled(false);
        config = std::make_unique<TempConfig>();
        GetImportParams().progress = &progress;
        backend = std::make_shared<MemoryStore>();
        inbox = backend->AddStandardFolders();
    }
    void TearDown() override {
        // The progress recorder dies with the fixture, so the global parameters must not keep
        // pointing to it.
        GetImportParams().progress = nullptr;
        SetRestrictionsDisabled(false);
    }

    // Opens the memory store through a profile into opened, replacing any store opened before;
    // tests fill the store first.
    void Open() { opened = OpenThroughProfile(backend); }

    MapiFolder FolderOf(Nid nid) {
        uint32_t type = 0;
        std::shared_ptr<Unknown> obj;
        // The entry id combines the store's record key with the folder's node. It is opened
        // through the profiled store, so the memory store's faults apply.
        EntryId id = MakePstEntryId(backend->RecordKey(), nid);
        EXPECT_EQ(opened->store.Object().OpenEntry(id, MAPI_BEST_ACCESS, type, obj), S_OK);
        // The scan's error messages name the folder by the path given here, which
        // ACorruptOrFailingItemCostsOnlyThatItem reads back with Path().
        return MapiFolder(std::dynamic_pointer_cast<Folder>(obj), "folder", id, "/folder");
    }

    // Runs the item phase of the scan over the given folders with a fresh RecordingHandler. It
    // returns what the handler recorded: the kind and the subject, as in "Mail new mail".
    std::vector<std::string> ScanItems(const std::vector<Nid>& folders) {
        std::vector<MapiFolder> list;
        for (Nid n : folders) list.push_back(FolderOf(n));
        RecordingHandler handler;
        MailboxScanner scanner(GetImportParams());
        scanner.Scan(opened->session, opened->store, handler, list);
        return handler.items;
    }

    std::unique_ptr<TempConfig> config;
    RecordingProgress progress;
    std::shared_ptr<MemoryStore> backend;
    Nid inbox = 0;
    std::unique_ptr<OpenedStore> opened;
};

// The 120 items are drawn 50 at a time, giving batches of 50, 50 and 20 that ObservedTable
// records.
TEST_F(WalkTest, RowsComeInBatchesOfFifty) {
    for (int i = 0; i < 120; ++i) backend->AddMessage(inbox, MakeItem("IPM.Note", "m" + std::to_string(i)));
    Open();
    MapiFolder folder = FolderOf(inbox);
    std::shared_ptr<Table> table;
    ASSERT_EQ(folder.Object().GetContentsTable(MAPI_UNICODE, table), S_OK);
    auto observed = std::make_shared<ObservedTable>(table);
    // Initialize takes the wrapped table, so the iterator's queries go through the observer.
    MessageIterator it(GetImportParams());
    it.Initialize(observed, folder);
    std::string id, key;
    uint64_t t = 0;
    int rows = 0;
    while (it.GetNext(id, t, key)) ++rows;
    EXPECT_EQ(rows, 120);
    EXPECT_EQ(observed->given, (std::vector<int>{50, 50, 20}));
    // Reading all rows in full batches raises no warning.
    EXPECT_TRUE(progress.warnings.empty());
}

TEST_F(WalkTest, ShortBatchesAreCountedAsLostAndEndAtTheRowCount) {
    for (int i = 0; i < 120; ++i) backend->AddMessage(inbox, MakeItem("IPM.Note", "m" + std::to_string(i)));
    // The memory store now gives at most 30 rows per query, whatever is asked.
    backend->faults().maxRowsPerQuery = 30;
    Open();
    MessageIterator it(GetImportParams());
    GetMessageIterator(FolderOf(inbox), it);
    std::string id, key;
    uint64_t t = 0;
    int rows = 0;
    while (it.GetNext(id, t, key)) ++rows;
    // First batch 30 rows; then 50 asked, 30 given (20 skipped); then 40
    // asked, 30 given (10 skipped): the count reaches 120.
    EXPECT_EQ(rows, 90);
    // Consumed counts rows asked for, given or not (30 + 50 + 40 = 120); Missing counts the 20 +
    // 10 rows not given.
    EXPECT_EQ(it.Consumed(), 120u);
    EXPECT_EQ(it.Missing(), 30u);

    // The scan names the folder and counts the rows it could not have as items not imported.
    std::vector<MapiFolder> list{FolderOf(inbox)};
    RecordingHandler handler;
    MailboxScanner scanner(GetImportParams());
    scanner.Scan(opened->session, opened->store, handler, list);
    EXPECT_EQ(handler.items.size(), 90u);
    // The scan reports the same 30 rows as lost items, in a single error and with no warnings.
    EXPECT_EQ(progress.LostItems(), 30);
    ASSERT_EQ(progress.errors.size(), 1u) << testing::PrintToString(progress.errors);
    EXPECT_NE(progress.errors[0].find(": 30 of its items cannot be read"), std::string::npos) << progress.errors[0];
    EXPECT_TRUE(progress.warnings.empty()) << testing::PrintToString(progress.warnings);
}

// A store that refuses Restrict forces unrestricted reading for the whole process; with contacts
// off, the contact still reaches the handler.
TEST_F(WalkTest, RefusedRestrictionFallsBackToUnrestrictedReadingForTheProcess) {
    backend->AddMessage(inbox, MakeItem("IPM.Note", "mail"));
    backend->AddMessage(inbox, MakeItem("IPM.Contact", "contact"));
    backend->faults().refuseRestrict = true;
    GetImportParams().importContacts = false;
    Open();
    // Unrestricted, the contact reaches the handler even though contacts are off.
    EXPECT_EQ(ScanItems({inbox}), (std::vector<std::string>{"Mail mail", "Contact contact"}));
    EXPECT_TRUE(RestrictionsDisabled());
    // Clearing the fault changes nothing: RestrictionsDisabled stays set until SetUp or TearDown
    // resets it.
    backend->faults().refuseRestrict = false;
    EXPECT_EQ(ScanItems({inbox}).size(), 2u) << "stays unrestricted once refused";
}

// The store's items are fixed. Each case only switches the import parameters and scans the inbox
// and Contacts again. Both lists are sorted before comparing, so the order of the scan doesn't
// matter.
TEST_F(WalkTest, ItemFilterFollowsTheSwitches) {
    Nid contacts = backend->FolderNamed("Contacts");
    backend->AddMessage(inbox, MakeItem("IPM.Note", "new mail", k2010 + 10 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM.Note", "old mail", k2010 - 10 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM.Post", "post", k2010 + 10 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM", "ipm", k2010 + 10 * kDay));
    auto created = MakeItem("IPM.Note", "created late");
    // MakeItem gets no date here; only the creation time puts this item one day after the start,
    // and the start-date case still expects it.
    SetProp(created.props, Int(PR_CREATION_TIME, k2010 + kDay));
    backend->AddMessage(inbox, created);
    backend->AddMessage(inbox, MakeItem("IPM.Task", "task", k2010 + kDay));
    backend->AddMessage(contacts, MakeItem("IPM.Contact", "old contact", k2010 - 100 * kDay));
    // A custom post form and a report are mail; a class no switch covers
    // comes through whenever anything is wanted, to be reported.
    backend->AddMessage(inbox, MakeItem("IPM.Post.Custom", "post form", k2010 + kDay));
    backend->AddMessage(inbox, MakeItem("REPORT.IPM.Note.NDR", "report", k2010 + kDay));
    backend->AddMessage(inbox, MakeItem("IPM.StickyNote", "sticky", k2010 + kDay));
    Open();

    struct Case {
        const char* name;
        bool mails, contacts, tasks, calendar, startDate;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"everything",
         true,
         true,
         true,
         true,
         false,
         {"Mail old mail", "Mail new mail", "Mail post", "Mail ipm", "Mail created late", "Appointment task",
          "Contact old contact", "Mail post form", "Mail report", "Other sticky"}},
        {"start date; contact folders have no date clause",
         true,
         true,
         true,
         true,
         true,
         {"Mail created late", "Appointment task", "Mail new mail", "Mail post", "Mail ipm", "Contact old contact",
          "Mail post form", "Mail report", "Other sticky"}},
        {"mails only",
         true,
         false,
         false,
         false,
         false,
         {"Mail old mail", "Mail new mail", "Mail post", "Mail ipm", "Mail created late", "Mail post form",
          "Mail report", "Other sticky"}},
        {"contacts only", false, true, false, false, false, {"Contact old contact", "Other sticky"}},
        {"no item type", false, false, false, false, false, {}},
    };
    // Every switch is set in each case, so no case depends on the one before.
    for (const Case& c : cases) {
        ImportParams& p = GetImportParams();
        p.importMails = c.mails;
        p.importContacts = c.contacts;
        p.importTasks = c.tasks;
        p.importCalendar = c.calendar;
        // With a start date of k2010, "old mail", ten days earlier, is the one item dropped. The
        // contact, 100 days earlier, stays.
        p.hasStartDate = c.startDate;
        p.startDate = k2010;
        auto got = ScanItems({inbox, contacts});
        std::sort(got.begin(), got.end());
        auto want = c.expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

// The undated item comes first across both folders, then the rest by date. That gives a (day 1,
// Sent Items), then b1 and b2 (day 2, one per folder, in either order), then c (day 3). Progress
// counts all five as total and as done.
TEST_F(WalkTest, ScanProcessesUndatedItemsFirstThenOldestFirst) {
    Nid sent = backend->FolderNamed("Sent Items");
    backend->AddMessage(inbox, MakeItem("IPM.Note", "c", k2010 + 3 * kDay));
    backend->AddMessage(sent, MakeItem("IPM.Note", "a", k2010 + 1 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM.Note", "undated"));
    backend->AddMessage(sent, MakeItem("IPM.Note", "b1", k2010 + 2 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM.Note", "b2", k2010 + 2 * kDay));
    Open();
    auto items = ScanItems({inbox, sent});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], "Mail undated");
    EXPECT_EQ(items[1], "Mail a");
    EXPECT_EQ((std::set<std::string>{items[2], items[3]}), (std::set<std::string>{"Mail b1", "Mail b2"}));
    EXPECT_EQ(items[4], "Mail c");
    EXPECT_EQ(progress.total, 5);
    EXPECT_EQ(progress.done, 5);
}

// Each item's subject is its class, so the handler records the kind followed by the class. Classes
// match whatever their case, as "ipm.note.rules" and "Report.IPM.Schedule.Meeting.Resp.Pos" show.
TEST_F(WalkTest, DispatchFollowsTheClassTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"IPM.Note", "Mail"},
        {"IPM.Note.SMIME", "Mail"},
        {"ipm.note.rules", "Mail"},
        {"IPM.Post", "Mail"},
        {"IPM", "Mail"},
        {"IPM.Contact", "Contact"},
        {"IPM.DistList", "Contact"},
        {"IPM.Appointment", "Appointment"},
        {"IPM.Task", "Appointment"},
        {"IPM.Post.Custom", "Mail"},
        {"REPORT.IPM.Note.NDR", "Mail"},
        {"REPORT.IPM.Note.IPNRN", "Mail"},
        {"Report.IPM.Schedule.Meeting.Resp.Pos", "Mail"},
        {"IPM.TaskRequest", "Other"},
        {"IPM.Schedule.Meeting.Request", "Meeting"},
        {"IPM.StickyNote", "Other"},
        {"IPM.Activity", "Other"},
        {"IPM.Note.Custom.Form", "Mail"},
    };
    for (const auto& [cls, op] : cases) backend->AddMessage(inbox, MakeItem(cls, cls));
    // With restrictions disabled, every class comes through the contents table and only the
    // dispatch decides its kind.
    SetRestrictionsDisabled(true);  // every class reaches the dispatch
    Open();
    auto items = ScanItems({inbox});
    std::set<std::string> got(items.begin(), items.end()), want;
    // *op tests for a non-empty kind; every kind in the table is non-empty, so every class is
    // expected.
    for (const auto& [cls, op] : cases)
        if (*op) want.insert(std::string(op) + " " + cls);
    EXPECT_EQ(got, want);
}

// The handler refuses /Inbox/Projects. Its BeginFolder is still recorded, but its subfolder Deep
// is not walked. Sync Issues, everything below it and the search folder are never begun.
TEST_F(WalkTest, FolderWalkSkipsSyncIssuesAndHonoursBeginFolder) {
    Nid sync = backend->FolderNamed("Sync Issues");
    ASSERT_NE(sync, 0u);
    backend->AddFolder(sync, "Conflicts below sync");
    Nid projects = backend->AddFolder(inbox, "Projects");
    backend->AddFolder(projects, "Deep");
    backend->AddMessage(projects, MakeItem("IPM.Note", "in projects"));
    backend->AddSearchFolder(inbox, "Search");
    Open();
    MapiFolder root;
    opened->store.GetRootFolder(root);
    RecordingHandler handler;
    handler.skipFolder = "/Inbox/Projects";
    MailboxScanner scanner(GetImportParams());
    scanner.ScanFolder(0, opened->session, opened->store, root, nullptr, handler);
    std::vector<std::string> begins;
    for (const auto& c : handler.calls)
        if (c.rfind("Begin ", 0) == 0) begins.push_back(c.substr(6));
    EXPECT_NE(std::find(begins.begin(), begins.end(), "/Inbox/Projects"), begins.end());
    for (const auto& b : begins) {
        EXPECT_EQ(b.find("Sync Issues"), std::string::npos) << b;
        EXPECT_EQ(b.find("Conflicts below sync"), std::string::npos) << b;
        EXPECT_NE(b, "/Inbox/Projects/Deep") << "skipped folder's subfolders are not walked";
        EXPECT_NE(b, "/Inbox/Search") << "search folders are not walked";
    }
    // The only item lives in the refused folder, so no item reaches the handler.
    EXPECT_TRUE(handler.items.empty());
    // EndFolder follows every BeginFolder, also the refused one.
    EXPECT_EQ(
        std::count_if(handler.calls.begin(), handler.calls.end(), [](auto& c) { return c.rfind("End ", 0) == 0; }),
        static_cast<long>(begins.size()));
}

// A folder that cannot be read costs its items, and never silently: the
// walk (folders first, then the items of the folders found, as the import
// runs them) reports an error naming the folder and counts every item the
// folder holds by its own count as not imported. The other folders' items
// still come through.
TEST_F(WalkTest, AnUnreadableFolderIsReportedWithEveryItemItHolds) {
    // Each of the three kinds of damage is applied to a store rebuilt from scratch, whose inbox
    // holds one mail and Projects three. A contents-table or open failure loses those 3 items. A
    // failure of Inbox's hierarchy reports no count and 0 lost, though Projects' three mails don't
    // come through either.
    struct Case {
        const char* name;
        std::function<void(MemoryStore&, Nid projects)> damage;
        const char* reported;  // the start of the one error
        int lost;
    };
    // Error codes appear in lowercase hex, so MAPI_E_CORRUPT_DATA shows as 8004011b.
    const Case cases[] = {
        {"contents table",
         [](MemoryStore& b, Nid projects) { b.Folders().at(projects)->messagesError = MAPI_E_CORRUPT_DATA; },
         "The items of folder /Inbox/Projects cannot be read (error 8004011b): 3 items are not imported.", 3},
        {"folder object", [](MemoryStore& b, Nid projects) { b.faults().failOpen = {projects}; },
         "Folder /Inbox/Projects cannot be opened (error 80004005): its 3 items and its subfolders are not imported.",
         3},
        {"hierarchy table",
         [](MemoryStore& b, Nid) { b.Folders().at(b.FolderNamed("Inbox"))->subfoldersError = MAPI_E_CORRUPT_DATA; },
         "The subfolders of folder /Inbox cannot all be read (error 8004011b)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parameters, errors and losses are reset for each case, because SetUp ran only once for
        // the whole loop.
        ClearImportParams();
        GetImportParams().progress = &progress;
        progress.errors.clear();
        progress.ResetLosses();
        backend = std::make_shared<MemoryStore>();
        inbox = backend->AddStandardFolders();
        backend->AddMessage(inbox, MakeItem("IPM.Note", "in the inbox"));
        const Nid projects = backend->AddFolder(inbox, "Projects");
        for (const char* s : {"p1", "p2", "p3"}) backend->AddMessage(projects, MakeItem("IPM.Note", s));
        c.damage(*backend, projects);
        Open();
        MapiFolder root;
        opened->store.GetRootFolder(root);
        RecordingHandler folders;
        MailboxScanner scanner(GetImportParams());
        // The first phase, ScanFolder(1, …), walks the folders and records them in
        // folders.folders; the second phase, Scan, reads the items of those folders.
        scanner.ScanFolder(1, opened->session, opened->store, root, nullptr, folders);
        RecordingHandler items;
        scanner.Scan(opened->session, opened->store, items, folders.folders);
        EXPECT_EQ(items.items, std::vector<std::string>{"Mail in the inbox"});
        ASSERT_EQ(progress.errors.size(), 1u) << testing::PrintToString(progress.errors);
        // rfind at position 0 is a prefix test; the hierarchy message is matched only up to its
        // error code.
        EXPECT_EQ(progress.errors[0].rfind(c.reported, 0), 0u) << progress.errors[0];
        EXPECT_EQ(progress.LostItems(), c.lost);
    }
}

// A handler whose mail operation fails in the ways the import engine's can.
class FailingHandler : public RecordingHandler {
public:
    // The subject picks the failure; any other subject is recorded as usual.
    void OnMail(MapiMessage& m, const MapiFolder& f) override {
        std::string s = m.Subject().value_or("");
        if (s == "hr") TALVEX_THROW_HR(MAPI_E_CORRUPT_DATA);
        // HRESULT 6, which ACorruptOrFailingItemCostsOnlyThatItem expects to be reported as
        // "Error: Access Denied".
        if (s == "denied") TALVEX_THROW_HR(6);
        if (s == "talvex") throw ::Talvex::TalvexException("bad item", "mail.SOMETHING");
        if (s == "other") throw std::runtime_error("boom");
        RecordingHandler::OnMail(m, f);
    }
};

// The items are dated so that they are processed in order. With a threshold of 0, all five
// failures are counted and the scan still reaches "last".
TEST_F(WalkTest, ACorruptOrFailingItemCostsOnlyThatItem) {
    backend->AddMessage(inbox, MakeItem("IPM.Note", "first", k2010 + 1 * kDay));
    Nid broken = backend->AddMessage(inbox, MakeItem("IPM.Note", "unopenable", k2010 + 2 * kDay));
    for (const char* s : {"hr", "denied", "talvex", "other"})
        backend->AddMessage(inbox, MakeItem("IPM.Note", s, k2010 + 3 * kDay));
    backend->AddMessage(inbox, MakeItem("IPM.Note", "last", k2010 + 4 * kDay));
    GetImportParams().errorThreshold = 0;
    Open();
    // Set after Open, so the item is listed but fails when it is opened.
    backend->faults().failOpen = {broken};  // damaged after the listing, as a corrupt node is
    std::vector<MapiFolder> list{FolderOf(inbox)};
    FailingHandler handler;
    MailboxScanner scanner(GetImportParams());
    scanner.Scan(opened->session, opened->store, handler, list);
    EXPECT_EQ(handler.items, (std::vector<std::string>{"Mail first", "Mail last"}));
    EXPECT_EQ(scanner.ErrorCount(), 5);
    EXPECT_EQ(progress.LostItems(), 5);
    // Each lost item is an error that names it (subject, folder, node) and says why.
    const std::vector<std::pair<std::string, std::string>> lost = {
        {"unopenable", "Failed to open message error(80004005) eid("},
        {"hr", "COM Exception 8004011b at "},
        {"denied", "Error: Access Denied"},
        {"talvex", "Talvex Exception: bad item"},
        {"other", "Unable to process message d(Mon, 4 Jan 2010 00:00:00 -0000) Folder Name - "}};
    // The errors are compared in order: the day-2 unopenable item first, then the four day-3 items
    // in the order they were added.
    ASSERT_EQ(progress.errors.size(), lost.size()) << testing::PrintToString(progress.errors);
    const std::string folder = FolderOf(inbox).Path();
    for (size_t i = 0; i < lost.size(); ++i) {
        const std::string named = "Item not imported: \"" + lost[i].first + "\" in folder " + folder + " (node 0x";
        EXPECT_EQ(progress.errors[i].rfind(named, 0), 0u) << progress.errors[i];
        // The reason given for "other" carries the item's date: k2010 plus three days, Mon, 4 Jan
        // 2010.
        EXPECT_NE(progress.errors[i].find("): " + lost[i].second), std::string::npos) << progress.errors[i];
    }
    EXPECT_TRUE(progress.warnings.empty()) << testing::PrintToString(progress.warnings);
    // The item that failed in an unknown way is kept as a .msg in the log directory.
    int msgFiles = 0;
    // Files are counted by extension; exactly one is expected, so the other four failures leave no
    // .msg.
    for (const auto& e : std::filesystem::directory_iterator(GetImportParams().logDirectory))
        msgFiles += e.path().extension() == ".msg";
    EXPECT_EQ(msgFiles, 1);
}

// Five failing items meet a threshold of 3, and Scan throws a TalvexException with code
// "error_threshold_reached." once three have failed.
TEST_F(WalkTest, TheErrorThresholdEndsTheScan) {
    for (int i = 0; i < 5; ++i) backend->AddMessage(inbox, MakeItem("IPM.Note", "hr", k2010 + i * kDay));
    GetImportParams().errorThreshold = 3;
    Open();
    std::vector<MapiFolder> list{FolderOf(inbox)};
    FailingHandler handler;
    MailboxScanner scanner(GetImportParams());
    try {
        scanner.Scan(opened->session, opened->store, handler, list);
        // Reached only if Scan returns normally.
        ADD_FAILURE() << "no threshold exception";
    } catch (const ::Talvex::TalvexException& e) {
        EXPECT_EQ(e.Code(), "error_threshold_reached.");
    }
    EXPECT_EQ(scanner.ErrorCount(), 3);
    // Three items failed; the two never tried are counted as not imported too.
    ASSERT_EQ(progress.errors.size(), 4u) << testing::PrintToString(progress.errors);
    EXPECT_EQ(progress.errors[3], "2 items were not tried: the import stopped at the error limit.");
    EXPECT_EQ(progress.LostItems(), 5);
}

// IsItemWanted receives the search key: "S2" starts with S and is refused, while an empty key is
// wanted. The refused item still counts as done, so total and done are both 2.
TEST_F(WalkTest, ItemsAlreadyImportedAreCountedAsDone) {
    class Skipping : public RecordingHandler {
    public:
        bool IsItemWanted(const std::string& key) override { return key.empty() || key[0] != 'S'; }
    };
    auto a = MakeItem("IPM.Note", "keep");
    SetProp(a.props, Binary(PR_SEARCH_KEY, "K1"));
    auto b = MakeItem("IPM.Note", "skip");
    SetProp(b.props, Binary(PR_SEARCH_KEY, "S2"));
    backend->AddMessage(inbox, a);
    backend->AddMessage(inbox, b);
    Open();
    std::vector<MapiFolder> list{FolderOf(inbox)};
    Skipping handler;
    MailboxScanner scanner(GetImportParams());
    scanner.Scan(opened->session, opened->store, handler, list);
    EXPECT_EQ(handler.items, (std::vector<std::string>{"Mail keep"}));
    EXPECT_EQ(progress.total, 2);
    EXPECT_EQ(progress.done, 2);  // one skipped, one processed
}

// Container classes match whatever their case; a folder with no class, or with IPF.Note, is Mail.
TEST(FolderKindTest, ByContainerClass) {
    EXPECT_EQ(KindOfContainerClass(std::string("IPF.Task")), FolderKind::Task);
    EXPECT_EQ(KindOfContainerClass(std::string("ipf.appointment")), FolderKind::Appointment);
    EXPECT_EQ(KindOfContainerClass(std::string("IPF.Contact")), FolderKind::Contact);
    EXPECT_EQ(KindOfContainerClass(std::string("IPF.Note")), FolderKind::Mail);
    EXPECT_EQ(KindOfContainerClass(std::nullopt), FolderKind::Mail);
}

}  // namespace
}  // namespace Talvex::MAPI
