// Contents tables read as a folder walk reads them (columns, restriction,
// sort order, batches): each row is loaded once per view, with only the
// properties the table needs, and the rows are those the items themselves
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/memory_store.h"
#include "platform/mapi/pst_store.h"
#include "platform/mapi/restriction.h"
#include "platform/mapi/row_table.h"
#include "platform/pst/ndb/ndb.h"
#include "tests/pst/pst_builder.h"

namespace Talvex::Platform::Mapi {
namespace {

// Bit tested both by the Bitmask restrictions and by the `read` predicate below, which must agree.
constexpr int64_t kRead = 0x1;  // PR_MESSAGE_FLAGS

// The columns, sort order and class restriction of the importer's walk.
const std::vector<uint32_t> kWalkColumns{PR_ENTRYID, PR_CLIENT_SUBMIT_TIME, PR_SEARCH_KEY};
const std::vector<SortOrder> kByDelivery{{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}};

// A content restriction whose comparison value carries the same tag as the property it tests.
Restriction TextContent(uint32_t fuzzy, uint32_t tag, const char* text) {
    return Restriction::Content(fuzzy, tag, Text(tag, text));
}

// Any class containing "ipm.note", or exactly "ipm" or "ipm.post", ignoring case; the `mail`
// predicate in the walk test restates this over opened items.
Restriction MailClasses() {
    return Restriction::Or({TextContent(FL_SUBSTRING | FL_IGNORECASE, PR_MESSAGE_CLASS_W, "ipm.note"),
                            TextContent(FL_FULLSTRING | FL_IGNORECASE, PR_MESSAGE_CLASS_W, "ipm"),
                            TextContent(FL_FULLSTRING | FL_IGNORECASE, PR_MESSAGE_CLASS_W, "ipm.post")});
}

// Error values print as "error" and their code; others print tag, integer and string parts, so a
// difference in any of them shows in a comparison.
std::string Show(const PropValue& v) {
    if (v.IsError()) return "error " + std::to_string(v.Error());
    return std::to_string(v.tag) + ":" + std::to_string(v.i) + ":" + v.s;
}

std::vector<std::string> Show(const Row& row) {
    std::vector<std::string> out;
    for (const auto& v : row) out.push_back(Show(v));
    return out;
}

// Reads the table to its end in batches of two, as a walker does.
RowSet ReadInBatches(Table& t) {
    RowSet all;
    for (;;) {
        RowSet batch;
        EXPECT_EQ(t.QueryRows(2, 0, batch), S_OK);
        // An empty batch is the end of the table; each nonempty batch is moved onto the result.
        if (batch.empty()) return all;
        for (auto& r : batch) all.push_back(std::move(r));
    }
}

// --- The table over rows that count their loads ---------------------------

struct CountedRows {
    // One property map per row, from which that row's loader answers.
    std::vector<PropMap> maps;
    // How often each row was loaded, and the ids it was last asked for.
    std::vector<int> loads;
    std::vector<PropIds> lastWanted;
    size_t failing = SIZE_MAX;  // this row cannot be read

    // Resets the counters and builds one loader per row. The loaders hold `this`, so the
    // CountedRows must stay at its address while the table is used.
    std::shared_ptr<Table> MakeTable() {
        loads.assign(maps.size(), 0);
        lastWanted.assign(maps.size(), {});
        std::vector<SelectiveRowLoader> loaders;
        for (size_t i = 0; i < maps.size(); ++i) {
            loaders.push_back([this, i](const PropIds& wanted, PropMap& props) {
                ++loads[i];
                lastWanted[i] = wanted;
                props.clear();
                // The failing row still hands back its entry id before reporting corrupt data, so
                // the table can show which row it is.
                if (i == failing) {
                    SetProp(props, maps[i].at(PROP_ID(PR_ENTRYID)));
                    return MAPI_E_CORRUPT_DATA;
                }
                // What a selective store gives: the wanted ids and no more.
                for (uint32_t id : wanted)
                    if (maps[i].count(id)) SetProp(props, maps[i].at(id));
                return S_OK;
            });
        }
        // The table starts with the entry id as its only column.
        return std::make_shared<RowTable>(std::move(loaders), std::vector<uint32_t>{PR_ENTRYID}, nullptr);
    }
};

// Delivery times are 50, 10, 40, 30, 20 and 60 for e0 to e5, and row 3 cannot be read. Every row
// carries a 4000-character body that no view asks for, so asking for more than a view needs would
// show in lastWanted.
CountedRows SixRows() {
    CountedRows rows;
    const char* subjects[] = {"match one", "other", "MATCH two", "unreadable", "match three", "nothing"};
    const int64_t delivered[] = {50, 10, 40, 30, 20, 60};
    for (int i = 0; i < 6; ++i) {
        PropMap m;
        SetProp(m, Binary(PR_ENTRYID, "e" + std::to_string(i)));
        SetProp(m, Text(PR_SUBJECT_W, subjects[i]));
        SetProp(m, Int(PR_MESSAGE_DELIVERY_TIME, delivered[i]));
        SetProp(m, Text(PR_BODY_W, std::string(4000, 'b')));
        rows.maps.push_back(std::move(m));
    }
    rows.failing = 3;
    return rows;
}

// Case-insensitive "match" keeps e0, e2 and e4 by subject, and e3 because its row cannot be read.
// Sorted by delivery time they give e3 first (no key), then 20, 40 and 50, i.e. e4, e2, e0.
// Without the restriction, e1 at 10 and e5 at 60 join in their places.
TEST(RowTableLoads, EachRowOncePerViewWithWhatTheViewNeeds) {
    const Restriction matching = TextContent(FL_SUBSTRING | FL_IGNORECASE, PR_SUBJECT_W, "match");
    struct Case {
        const char* name;
        const Restriction* restriction;
        const std::vector<SortOrder>* sorts;
        std::vector<std::string> entryIds;  // in table order
    };
    const Case cases[] = {
        // The unreadable row passes the restriction, and sorts first (no key).
        {"restricted and sorted", &matching, &kByDelivery, {"e3", "e4", "e2", "e0"}},
        {"restricted", &matching, nullptr, {"e0", "e2", "e3", "e4"}},
        {"sorted", nullptr, &kByDelivery, {"e3", "e1", "e4", "e2", "e0", "e5"}},
        {"neither", nullptr, nullptr, {"e0", "e1", "e2", "e3", "e4", "e5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountedRows rows = SixRows();
        auto table = rows.MakeTable();
        ASSERT_EQ(table->SetColumns({PR_ENTRYID}, 0), S_OK);
        if (c.restriction) {
            ASSERT_EQ(table->Restrict(c.restriction, 0), S_OK);
        }
        if (c.sorts) {
            ASSERT_EQ(table->SortTable(*c.sorts, 0), S_OK);
        }
        uint32_t count = 0;
        ASSERT_EQ(table->GetRowCount(0, count), S_OK);
        EXPECT_EQ(count, c.entryIds.size());
        // With a restriction or sort order every row is loaded once, including rows the
        // restriction drops; without either, rows load only as they are read, and here all of them
        // are read.
        const bool allLoaded = c.restriction || c.sorts;
        RowSet peek;  // a built view's rows are not loaded again by reading without moving on
        if (allLoaded) {
            // Peeking without advancing leaves the position at the first row, so the batched read
            // starts with that same row; the load counts then show the peek did not load it again.
            ASSERT_EQ(table->QueryRows(1, TBL_NOADVANCE, peek), S_OK);
        }
        RowSet read = ReadInBatches(*table);
        ASSERT_EQ(read.size(), c.entryIds.size());
        if (allLoaded) {
            ASSERT_EQ(peek.size(), 1u);
            EXPECT_EQ(Show(peek[0]), Show(read[0]));
        }
        for (size_t i = 0; i < read.size(); ++i) {
            ASSERT_EQ(read[i].size(), 1u);
            EXPECT_EQ(read[i][0].s, c.entryIds[i]);
        }
        for (size_t i = 0; i < rows.maps.size(); ++i) {
            bool listed = std::count(c.entryIds.begin(), c.entryIds.end(), "e" + std::to_string(i)) > 0;
            EXPECT_EQ(rows.loads[i], allLoaded || listed ? 1 : 0) << "row " << i;
        }
        // The restriction's and sort order's properties were asked for
        // although they are no columns.
        std::vector<uint32_t> wanted{PROP_ID(PR_ENTRYID)};
        if (c.restriction) wanted.push_back(PROP_ID(PR_SUBJECT_W));
        if (c.sorts) wanted.push_back(PROP_ID(PR_MESSAGE_DELIVERY_TIME));
        // Ids are compared in sorted order; in the restricted and sorted case row 0 was last asked
        // for entry id, subject and delivery time.
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(rows.lastWanted[0], wanted);

        // New columns: the rows kept for the old ones are not answered; each
        // row is read again once, with the new columns.
        ASSERT_EQ(table->SetColumns({PR_SUBJECT_W, PR_ENTRYID}, 0), S_OK);
        // SetColumns is followed by a seek back to the start before reading again.
        ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        read = ReadInBatches(*table);
        ASSERT_EQ(read.size(), c.entryIds.size());
        for (size_t i = 0; i < read.size(); ++i) {
            // The entry id is now the second column.
            const std::string& eid = read[i][1].s;
            EXPECT_EQ(eid, c.entryIds[i]);
            // Entry ids are "e" plus one digit, so the second character gives the row index.
            size_t row = static_cast<size_t>(eid[1] - '0');
            if (row == rows.failing) {
                // The failing row's subject column is an error value, while its entry id still
                // comes through.
                EXPECT_TRUE(read[i][0].IsError());
            } else {
                EXPECT_EQ(read[i][0].s, rows.maps[row].at(PROP_ID(PR_SUBJECT_W)).s);
            }
            // Two loads per row: one for the first column set, one for the new one, whether or not
            // the first view loaded every row.
            EXPECT_EQ(rows.loads[row], 2) << "row " << row;
        }
    }
}

// --- Contents tables of PST files -------------------------------------------

template <class T>
std::shared_ptr<T> OpenAs(Container& c, const EntryId& eid, HRESULT& hr) {
    // Returns null when the open fails or the object is not a T; hr still tells a failed open from
    // one of the wrong type.
    uint32_t type = 0;
    std::shared_ptr<Unknown> u;
    hr = c.OpenEntry(eid, MAPI_BEST_ACCESS, type, u);
    return std::dynamic_pointer_cast<T>(u);
}

std::shared_ptr<MsgStore> OpenPst(const std::string& path) {
    std::shared_ptr<MsgStore> store;
    EXPECT_EQ(OpenPstStore(path, store), S_OK) << path;
    return store;
}

// The contents table is requested in Unicode.
std::shared_ptr<Table> ContentsOf(Folder& folder) {
    std::shared_ptr<Table> t;
    EXPECT_EQ(folder.GetContentsTable(MAPI_UNICODE, t), S_OK);
    return t;
}

// All rows with the given columns, no restriction and no sort order.
RowSet AllRows(Table& t, const std::vector<uint32_t>& columns) {
    RowSet rows;
    EXPECT_EQ(QueryAllRows(t, &columns, nullptr, nullptr, rows), S_OK);
    return rows;
}

// Every folder of the store, depth first from the root.
std::vector<std::shared_ptr<Folder>> AllFolders(MsgStore& store) {
    // The vector is also the work list: each folder's hierarchy rows are appended behind it, and
    // expansion stops at the first folder that failed to open.
    HRESULT hr = S_OK;
    std::vector<std::shared_ptr<Folder>> out{OpenAs<Folder>(store, {}, hr)};
    for (size_t i = 0; i < out.size() && out[i]; ++i) {
        std::shared_ptr<Table> t;
        EXPECT_EQ(out[i]->GetHierarchyTable(MAPI_UNICODE, t), S_OK);
        for (const auto& r : AllRows(*t, {PR_ENTRYID})) out.push_back(OpenAs<Folder>(store, r[0].s, hr));
    }
    return out;
}

// Rows of a walk's table over a folder: walk columns, `r`, by delivery time.
RowSet WalkRows(Folder& folder, const Restriction& r) {
    // Columns, restriction and sort order are set in the walk's order, and the row count must
    // equal the rows the batched read returns.
    auto t = ContentsOf(folder);
    EXPECT_EQ(t->SetColumns(kWalkColumns, 0), S_OK);
    EXPECT_EQ(t->Restrict(&r, 0), S_OK);
    EXPECT_EQ(t->SortTable(kByDelivery, 0), S_OK);
    uint32_t count = 0;
    EXPECT_EQ(t->GetRowCount(0, count), S_OK);
    RowSet rows = ReadInBatches(*t);
    EXPECT_EQ(rows.size(), count);
    return rows;
}

// What an opened item answers for these tags (walk columns first).
const std::vector<uint32_t> kItemTags{PR_ENTRYID,     PR_CLIENT_SUBMIT_TIME, PR_SEARCH_KEY,    PR_MESSAGE_DELIVERY_TIME,
                                      PR_SUBJECT_W,   PR_MESSAGE_CLASS_W,    PR_MESSAGE_FLAGS, PR_SENDER_NAME_W,
                                      PR_MESSAGE_SIZE};
// Slots index kItemTags. Positions 0 to 2 are the walk columns, so kDelivery starts at 3 and the
// rest follow up to kSize at 8.
enum ItemSlot { kDelivery = 3, kSubject, kClass, kFlags, kSender, kSize };
using Item = std::vector<PropValue>;

std::vector<Item> OpenedItems(Folder& folder) {
    std::vector<Item> items;
    // Each row's entry id is opened as a message; a failed open fails the test and the item is
    // left out.
    for (const auto& r : AllRows(*ContentsOf(folder), {PR_ENTRYID})) {
        HRESULT hr = S_OK;
        auto m = OpenAs<Message>(folder, r[0].s, hr);
        EXPECT_EQ(hr, S_OK);
        if (!m) continue;
        Item values;
        // Succeeded accepts results other than S_OK, so items lacking some of these tags still
        // count; the predicates test such slots with IsError.
        EXPECT_TRUE(Succeeded(m->GetProps(kItemTags, MAPI_UNICODE, values)));
        items.push_back(std::move(values));
    }
    return items;
}

// A missing property folds to one control character, which holds none of the class names, so an
// item without a class fails the mail test.
std::string Folded(const PropValue& v) { return v.IsError() ? std::string("\x01") : FoldCase(v.s); }

// For every folder of six files, each restriction is checked against the opened items. The items
// the case's predicate keeps, stable-sorted by delivery time, must give exactly the walk's rows,
// compared on the three walk columns.
TEST(PstContentsTable, WalkRowsAreWhatTheOpenedItemsAnswer) {
    using Keep = std::function<bool(const Item&)>;
    const Keep mail = [](const Item& i) {
        std::string c = Folded(i[kClass]);
        return c.find("ipm.note") != std::string::npos || c == "ipm" || c == "ipm.post";
    };
    // A missing flags property counts as unread, so the last case's unread branch keeps items that
    // have no flags.
    const Keep read = [](const Item& i) { return !i[kFlags].IsError() && (i[kFlags].i & kRead); };
    const Keep sender = [](const Item& i) { return !i[kSender].IsError(); };
    struct Case {
        const char* name;
        Restriction r;
        Keep keep;
    };
    // None of these reads a column only: each property must be loaded for
    // the restriction alone.
    const Case cases[] = {
        {"walk classes", MailClasses(), mail},
        {"subject without an e", Restriction::Not(TextContent(FL_SUBSTRING | FL_IGNORECASE, PR_SUBJECT_W, "e")),
         [](const Item& i) { return !i[kSubject].IsError() && Folded(i[kSubject]).find('e') == std::string::npos; }},
        {"read", Restriction::Bitmask(BMR_NEZ, PR_MESSAGE_FLAGS, kRead), read},
        {"larger than 4000", Restriction::Property(RELOP_GT, PR_MESSAGE_SIZE, Int(PR_MESSAGE_SIZE, 4000)),
         [](const Item& i) { return !i[kSize].IsError() && i[kSize].i > 4000; }},
        {"mail with a sender or unread",
         Restriction::And({MailClasses(), Restriction::Or({Restriction::Exist(PR_SENDER_NAME_W),
                                                           Restriction::Not(Restriction::Bitmask(
                                                               BMR_NEZ, PR_MESSAGE_FLAGS, kRead))})}),
         [&](const Item& i) { return mail(i) && (sender(i) || !read(i)); }},
    };
    const std::string files[] = {
        TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst", TALVEX_TESTDATA_DIR "/pst/contacts-calendar.pst",
        TALVEX_TESTDATA_DIR "/pst/dist-list.pst",      TALVEX_FIXTURE_DIR "/mail_basic.pst",
        TALVEX_FIXTURE_DIR "/conversion_ansi.pst",     TALVEX_FIXTURE_DIR "/msg_damaged.pst",
    };
    size_t rowsSeen = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        auto store = OpenPst(file);
        ASSERT_TRUE(store);
        for (auto& folder : AllFolders(*store)) {
            ASSERT_TRUE(folder);
            std::vector<Item> items = OpenedItems(*folder);
            // The stable sort keeps contents-table order among equal delivery times, and the
            // walk's rows are expected in that same order.
            std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return CompareValues(a[kDelivery], b[kDelivery]) < 0;
            });
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                std::vector<std::vector<std::string>> expected, got;
                // Only the first three values, the walk columns, are compared.
                for (const auto& item : items)
                    if (c.keep(item)) expected.push_back(Show(Item(item.begin(), item.begin() + 3)));
                for (const auto& row : WalkRows(*folder, c.r)) got.push_back(Show(row));
                EXPECT_EQ(got, expected);
                rowsSeen += got.size();
            }
        }
    }
    // A lower bound on compared rows keeps the test from passing over mostly empty folders.
    EXPECT_GT(rowsSeen, 100u);
}

// Restrictions on what no column shows, answered by the subjects of the
// rows they keep.
TEST(PstContentsTable, RestrictionsOnPropertiesOutsideTheColumns) {
    struct Case {
        const char* file;
        Restriction r;
        std::multiset<std::string> subjects;
    };
    // The body cases find items by body text. The third case uses an 8-bit string tag with the
    // subject's id and an upper-case pattern matched ignoring case; the fourth uses a case-exact
    // wide pattern. Both must find the same item.
    const Case cases[] = {
        {TALVEX_FIXTURE_DIR "/msg_damaged.pst",
         TextContent(FL_SUBSTRING, PR_BODY_W, "small body"),
         {"Attachment read with its object", "Attachment read as a stream"}},
        {TALVEX_FIXTURE_DIR "/msg_damaged.pst",
         TextContent(FL_PREFIX, PR_BODY_W, "EAGER-BODY-TEXT"),
         {"Body read with its object"}},
        {TALVEX_FIXTURE_DIR "/conversion_ansi.pst",
         TextContent(FL_SUBSTRING | FL_IGNORECASE, PROP_TAG(PT_STRING8, PROP_ID(PR_SUBJECT_W)), "GRÜßE, CAFÉ"),
         {"ANSI: Grüße, café, €uro"}},
        {TALVEX_FIXTURE_DIR "/conversion_ansi.pst",
         TextContent(FL_SUBSTRING, PR_SUBJECT_W, "Grüße, café"),
         {"ANSI: Grüße, café, €uro"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto store = OpenPst(c.file);
        ASSERT_TRUE(store);
        // A multiset, so a subject matched twice in one store counts twice.
        std::multiset<std::string> subjects;
        for (auto& folder : AllFolders(*store)) {
            auto t = ContentsOf(*folder);
            RowSet rows;
            const std::vector<uint32_t> columns{PR_ENTRYID};
            // Only the entry id is a column, so the restriction's property must be loaded for the
            // restriction alone.
            ASSERT_EQ(QueryAllRows(*t, &columns, &c.r, &kByDelivery, rows), S_OK);
            for (const auto& r : rows) {
                HRESULT hr = S_OK;
                auto m = OpenAs<Message>(*folder, r[0].s, hr);
                ASSERT_TRUE(m);
                PropValue subject;
                ASSERT_EQ(GetOneProp(*m, PR_SUBJECT_W, subject), S_OK);
                subjects.insert(subject.s);
            }
        }
        EXPECT_EQ(subjects, c.subjects);
    }
}

// A message size the file does not keep is computed from every property of
// the message, whichever the table asks for.
TEST(PstContentsTable, AComputedMessageSizeCountsEveryProperty) {
    // Three notes whose subjects are 10, 400 and 2000 characters long.
    std::vector<PstTest::SimpleMessage> messages;
    for (size_t length : {10, 400, 2000})
        messages.push_back({"IPM.Note", PstTest::Utf16(std::string(length, 's')), "", {}});
    const PstTest::Bytes bytes = PstTest::BuildSimpleStore(messages, PstTest::BuildOptions{});
    const std::string path = testing::TempDir() + "/contents_table_sizes.pst";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto store = OpenPst(path);
    ASSERT_TRUE(store);
    std::shared_ptr<Folder> inbox;
    for (auto& f : AllFolders(*store)) {
        PropValue name;
        if (GetOneProp(*f, PR_DISPLAY_NAME_W, name) == S_OK && name.s == "Inbox") inbox = f;
    }
    ASSERT_TRUE(inbox);
    // The same size must come back whichever other columns are loaded beside it.
    const RowSet bySize = AllRows(*ContentsOf(*inbox), {PR_ENTRYID, PR_MESSAGE_SIZE});
    const RowSet withMore =
        AllRows(*ContentsOf(*inbox), {PR_ENTRYID, PR_MESSAGE_SIZE, PR_SUBJECT_W, PR_MESSAGE_CLASS_W});
    ASSERT_EQ(bySize.size(), 3u);
    ASSERT_EQ(withMore.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Show(bySize[i][1]), Show(withMore[i][1]));
    // The subjects alone set the sizes apart.
    EXPECT_GE(bySize[1][1].i - bySize[0][1].i, 390);
    // The subjects differ by 390 and 1600 characters, so each size gap is at least that many
    // bytes; rows are expected in creation order.
    EXPECT_GE(bySize[2][1].i - bySize[1][1].i, 1600);

    RowSet larger;
    const std::vector<uint32_t> columns{PR_ENTRYID};
    // Only messages larger than the smallest pass, i.e. the 400- and 2000-character ones, in table
    // order.
    const Restriction r = Restriction::Property(RELOP_GT, PR_MESSAGE_SIZE, Int(PR_MESSAGE_SIZE, bySize[0][1].i));
    ASSERT_EQ(QueryAllRows(*ContentsOf(*inbox), &columns, &r, nullptr, larger), S_OK);
    ASSERT_EQ(larger.size(), 2u);
    EXPECT_EQ(larger[0][0].s, bySize[1][0].s);
    EXPECT_EQ(larger[1][0].s, bySize[2][0].s);
    std::filesystem::remove(path);
}

// Flips bytes inside the data block of the first message node of a copy.
std::pair<std::string, Nid> DamageFirstMessage(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    // Stays empty until the callback meets a normal-message node with a data block; returning
    // false stops the walk there.
    std::optional<Pst::NodeRef> first;
    (*ndb)->ForEachNode([&](const Pst::NodeRef& ref) {
        if (Pst::TypeOfNid(ref.nid) != Pst::NidType::NormalMessage || ref.data == 0) return true;
        first = ref;
        return false;
    });
    EXPECT_TRUE(first);
    auto block = (*ndb)->FindBlock(first->data, first->nid);
    EXPECT_TRUE(static_cast<bool>(block));
    // XORs 32 bytes starting 16 into the block, without running past the end of the file; only
    // bytes of this data block change.
    for (uint64_t i = block->ib + 16; i < block->ib + 48 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Returns the copy's path and the damaged message's node id, which the test matches against
    // the node ids parsed from row entry ids.
    return {target, first->nid};
}

TEST(PstContentsTable, AMessageThatCannotBeReadKeepsItsRowAndFailsToOpen) {
    const std::string dir = testing::TempDir() + "/contents_table_damage";
    std::filesystem::create_directories(dir);
    auto [path, nid] = DamageFirstMessage(TALVEX_FIXTURE_DIR "/msg_damaged.pst", dir + "/damaged.pst");
    auto store = OpenPst(path);
    ASSERT_TRUE(store);
    size_t found = 0;
    for (auto& folder : AllFolders(*store)) {
        for (const auto& row : WalkRows(*folder, MailClasses())) {
            std::string key;
            Nid rowNid = 0;
            // The node id inside each row's entry id picks out the damaged message among all
            // folders.
            ASSERT_TRUE(ParsePstEntryId(row[0].s, key, rowNid));
            if (rowNid != nid) continue;
            ++found;
            // Passes the restriction, sorts without a key, and shows what
            // identifies it; opening it reports the damage.
            EXPECT_TRUE(row[1].IsError());
            EXPECT_TRUE(row[2].IsError());
            HRESULT hr = S_OK;
            EXPECT_FALSE(OpenAs<Message>(*folder, row[0].s, hr));
            EXPECT_TRUE(Failed(hr));
        }
    }
    // Exactly one row, so the damaged message neither vanished from the tables nor appeared twice.
    EXPECT_EQ(found, 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
