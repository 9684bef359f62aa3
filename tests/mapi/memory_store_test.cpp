// Behaviour of the store objects that needs a store built for the purpose:
// large values, bodies from compressed RTF, string types, injected faults.
#include <gtest/gtest.h>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/memory_store.h"
#include "platform/mapi/store_objects.h"
#include "platform/rtf/compressed_rtf.h"

namespace Talvex::Platform::Mapi {
namespace {

// Fixture over a MemoryStore with the standard folders, whose Inbox node receives every message
// the tests add; each test opens objects through fresh MsgStore wrappers over that one backend, so
// faults set on the backend reach every later open.
class MemoryStoreTest : public testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<MemoryStore>();
        inbox = backend->AddStandardFolders();
    }

    Nid AddMail(const std::string& subject, int64_t delivery = 0) {
        MessageData m;
        SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Note"));
        SetProp(m.props, Text(PR_SUBJECT_W, subject));
        SetProp(m.props, Int(PR_MESSAGE_DELIVERY_TIME, delivery));
        return backend->AddMessage(inbox, std::move(m));
    }

    // Each call wraps the same backend in a new MsgStore, so state lives in the backend, not in
    // the returned store.
    std::shared_ptr<MsgStore> Store() { return OpenStoreOver(backend, "memory-store"); }

    // Opens a node through its PST-form entry ID, built from the backend's record key, checks the
    // HRESULT against the expected one, and returns the object cast to T, null if the open failed
    // or the type differs.
    template <class T>
    std::shared_ptr<T> OpenNid(Nid nid, HRESULT expected = S_OK) {
        uint32_t type = 0;
        std::shared_ptr<Unknown> u;
        EXPECT_EQ(Store()->OpenEntry(MakePstEntryId(backend->RecordKey(), nid), 0, type, u), expected);
        return std::dynamic_pointer_cast<T>(u);
    }

    std::shared_ptr<Table> Contents() {
        std::shared_ptr<Table> t;
        EXPECT_EQ(OpenNid<Folder>(inbox)->GetContentsTable(MAPI_UNICODE, t), S_OK);
        return t;
    }

    std::shared_ptr<MemoryStore> backend;
    Nid inbox = 0;
};

TEST_F(MemoryStoreTest, LargeValuesComeAsStreams) {
    MessageData m;
    // Sizes straddle kLargeValueLimit: one byte over must be read as a stream, while exactly at
    // the limit still comes inline.
    std::string big(kLargeValueLimit + 1, 'x');
    std::string small(kLargeValueLimit, 'y');
    SetProp(m.props, Text(PR_BODY_W, big));
    SetProp(m.props, Text(PR_SUBJECT_W, small));
    SetProp(m.props, Binary(PR_HTML, "<p>x</p>"));
    auto msg = OpenNid<Message>(backend->AddMessage(inbox, m));
    std::vector<PropValue> v;
    // The over-limit body fails with MAPI_E_NOT_ENOUGH_MEMORY in its slot while the subject comes
    // back, so the call as a whole reports MAPI_W_ERRORS_RETURNED.
    ASSERT_EQ(msg->GetProps({PR_BODY_W, PR_SUBJECT_W}, MAPI_UNICODE, v), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(v[0].Error(), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(v[1].s, small);
    struct Case {
        uint32_t tag;
        std::string bytes;
    };
    // Streams open under either string type of the body and under binary or string8 type of
    // PR_HTML, and the size from Stat must match the bytes read.
    const Case cases[] = {
        {PR_BODY_W, big},
        {PR_BODY_A, big},
        {PR_HTML, "<p>x</p>"},
        {CHANGE_PROP_TYPE(PR_HTML, PT_STRING8), "<p>x</p>"},  // HTML read as a string8 stream
    };
    for (const auto& c : cases) {
        std::shared_ptr<Stream> s;
        ASSERT_EQ(OpenPropertyStream(*msg, c.tag, s), S_OK) << std::hex << c.tag;
        uint64_t size = 0;
        ASSERT_EQ(s->Stat(size), S_OK);
        EXPECT_EQ(size, c.bytes.size());
        std::string all;
        ASSERT_EQ(ReadAll(*s, all), S_OK);
        EXPECT_EQ(all, c.bytes);
    }
    std::shared_ptr<Stream> none;
    // No compressed RTF was stored, so there is nothing to stream.
    EXPECT_EQ(OpenPropertyStream(*msg, PR_RTF_COMPRESSED, none), MAPI_E_NOT_FOUND);
    std::shared_ptr<Unknown> u;
    // Streams are read-only here: asking for MAPI_MODIFY is refused.
    EXPECT_EQ(msg->OpenProperty(PR_BODY_W, IID_IStream, MAPI_MODIFY, u), MAPI_E_NO_ACCESS);
}

TEST_F(MemoryStoreTest, RtfOnlyItemsGetAPlainBody) {
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard Gr\\'fc\\'dfe\\par}";
    struct Case {
        const char* name;
        std::string compressed;
        bool withHtml;
        const char* body;  // nullptr: no PR_BODY_W
    };
    // A plain body is derived from the RTF whether it is LZFU-compressed or wrapped uncompressed,
    // ending in CRLF from the closing par; it is not derived when HTML is present or when the
    // compressed data is cut to 20 bytes.
    const Case cases[] = {
        {"lzfu", Rtf::CompressLzfu(rtf), false, "Gr\u00fc\u00dfe\r\n"},
        {"mela", Rtf::WrapUncompressed(rtf), false, "Gr\u00fc\u00dfe\r\n"},
        {"html beside it", Rtf::CompressLzfu(rtf), true, nullptr},
        {"damaged", Rtf::CompressLzfu(rtf).substr(0, 20), false, nullptr},
    };
    for (const auto& c : cases) {
        MessageData m;
        SetProp(m.props, Binary(PR_RTF_COMPRESSED, c.compressed));
        if (c.withHtml) SetProp(m.props, Binary(PR_HTML, "<p>x</p>"));
        auto msg = OpenNid<Message>(backend->AddMessage(inbox, m));
        PropValue body;
        HRESULT hr = GetOneProp(*msg, PR_BODY_W, body);
        if (c.body) {
            ASSERT_EQ(hr, S_OK) << c.name;
            EXPECT_EQ(body.s, c.body) << c.name;
        } else {
            EXPECT_EQ(hr, MAPI_E_NOT_FOUND) << c.name;
        }
    }
}

TEST_F(MemoryStoreTest, StringTypesAndComputedProperties) {
    MessageData m;
    SetProp(m.props, Text(PR_SUBJECT_W, "\u00c4rger"));
    SetProp(m.props, Text(PR_TRANSPORT_MESSAGE_HEADERS_A, "X-A: 1"));  // stored as string8
    SetProp(m.props, PropValue::MultiString(PROP_TAG(PT_MV_UNICODE, 0x8001), {"a", "b"}));
    auto msg = OpenNid<Message>(backend->AddMessage(inbox, m));
    std::vector<PropValue> v;
    // Asks for stored values under other string types, one single-valued type of a multi-valued
    // property, and four properties the store computes; the failing slot makes the whole call
    // return MAPI_W_ERRORS_RETURNED.
    ASSERT_EQ(msg->GetProps({PR_SUBJECT_W, CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_STRING8), PR_TRANSPORT_MESSAGE_HEADERS_W,
                             PROP_TAG(PT_MV_STRING8, 0x8001), PROP_TAG(PT_UNICODE, 0x8001), PR_MESSAGE_SIZE,
                             PR_STORE_SUPPORT_MASK, PR_PARENT_ENTRYID, PR_OBJECT_TYPE},
                            MAPI_UNICODE, v),
              MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(v[0].s, "\u00c4rger");
    EXPECT_EQ(v[1].s, "\u00c4rger");
    // A value stored as string8 is returned when asked for under the Unicode type.
    EXPECT_EQ(v[2].s, "X-A: 1");
    EXPECT_EQ(v[3].mvs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v[4].Error(), MAPI_E_NOT_FOUND);  // single value of a multi-valued property
    EXPECT_GT(v[5].i, 0);
    EXPECT_TRUE(v[6].i & STORE_UNICODE_OK);
    // The parent entry ID is the PST-form ID of the Inbox under the backend's record key.
    EXPECT_EQ(v[7].s, MakePstEntryId(backend->RecordKey(), inbox));
    EXPECT_EQ(v[8].i, static_cast<int64_t>(MAPI_MESSAGE));

    PropValue mask;
    // A store built with these constructor arguments leaves STORE_UNICODE_OK out of its support
    // mask.
    ASSERT_EQ(GetOneProp(*OpenStoreOver(std::shared_ptr<MemoryStore>(new MemoryStore("ANSI", false)), "x"),
                         PR_STORE_SUPPORT_MASK, mask),
              S_OK);
    EXPECT_FALSE(mask.i & STORE_UNICODE_OK);
}

TEST_F(MemoryStoreTest, ShortBatchesAreDeliveredAsFaultPlanned) {
    // 120 messages read 50 at a time come back as 50, 50 and 20; the loop ends on the first empty
    // set.
    for (int i = 0; i < 120; ++i) AddMail("m" + std::to_string(i), i);
    auto t = Contents();
    uint32_t count = 0;
    ASSERT_EQ(t->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 120u);
    std::vector<size_t> batches;
    for (RowSet rows; t->QueryRows(50, 0, rows) == S_OK && !rows.empty();) batches.push_back(rows.size());
    EXPECT_EQ(batches, (std::vector<size_t>{50, 50, 20}));

    // With the cap at 30, a request for 50 yields 30 rows per call; a fresh table is taken because
    // the first is already past its end.
    backend->faults().maxRowsPerQuery = 30;
    t = Contents();
    RowSet rows;
    ASSERT_EQ(t->QueryRows(50, 0, rows), S_OK);
    EXPECT_EQ(rows.size(), 30u);
    ASSERT_EQ(t->QueryRows(50, 0, rows), S_OK);
    EXPECT_EQ(rows.size(), 30u);
    int32_t sought = 0;
    // Seeking to 10 rows before the end leaves rows 110 to 119, so one full query returns 10 and
    // the next returns none.
    ASSERT_EQ(t->SeekRow(BOOKMARK_END, -10, &sought), S_OK);
    ASSERT_EQ(t->QueryRows(50, 0, rows), S_OK);
    EXPECT_EQ(rows.size(), 10u);
    ASSERT_EQ(t->QueryRows(50, 0, rows), S_OK);
    EXPECT_TRUE(rows.empty());
}

// Subject order ignores case, Alpha before beta, and the message without a delivery time sorts
// before every dated one ascending and after them descending.
TEST_F(MemoryStoreTest, SortOrders) {
    AddMail("beta", 3);
    AddMail("Alpha", 2);
    AddMail("gamma", 1);
    MessageData noTime;
    SetProp(noTime.props, Text(PR_SUBJECT_W, "undated"));
    backend->AddMessage(inbox, noTime);
    struct Case {
        SortOrder sort;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {{PR_SUBJECT_W, TABLE_SORT_ASCEND}, {"Alpha", "beta", "gamma", "undated"}},
        {{PR_SUBJECT_W, TABLE_SORT_DESCEND}, {"undated", "gamma", "beta", "Alpha"}},
        {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}, {"undated", "gamma", "Alpha", "beta"}},
        {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}, {"beta", "Alpha", "gamma", "undated"}},
    };
    for (const auto& c : cases) {
        auto t = Contents();
        RowSet rows;
        std::vector<uint32_t> cols{PR_SUBJECT_W};
        std::vector<SortOrder> sorts{c.sort};
        ASSERT_EQ(QueryAllRows(*t, &cols, nullptr, &sorts, rows), S_OK);
        std::vector<std::string> got;
        for (const auto& r : rows) got.push_back(r[0].s);
        EXPECT_EQ(got, c.subjects);
    }
}

// One message fails to open with the configured error, the subject tag fails on any message with
// that same error, and restrictions are refused.
TEST_F(MemoryStoreTest, InjectedFailures) {
    Nid broken = AddMail("broken");
    Nid fine = AddMail("fine");
    backend->faults().failOpen = {broken};
    backend->faults().openError = MAPI_E_CORRUPT_DATA;
    backend->faults().refuseRestrict = true;
    backend->faults().failingTags = {PR_SUBJECT_W};

    OpenNid<Message>(broken, MAPI_E_CORRUPT_DATA);
    auto msg = OpenNid<Message>(fine);
    ASSERT_TRUE(msg);
    std::vector<PropValue> v;
    ASSERT_EQ(msg->GetProps({PR_SUBJECT_W, PR_MESSAGE_CLASS_W}, MAPI_UNICODE, v), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(v[0].Error(), MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(v[1].s, "IPM.Note");

    auto t = Contents();
    Restriction r = Restriction::Exist(PR_SUBJECT_W);
    EXPECT_EQ(t->Restrict(&r, 0), MAPI_E_TOO_COMPLEX);
    uint32_t count = 0;
    ASSERT_EQ(t->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 2u);  // the table stays unrestricted
}

// Each bad input has its own HRESULT: an unknown flag bit, a content restriction whose first
// argument is 7, a Not holding two subrestrictions, a sort on a multi-valued column, an empty
// column set and a negative row count.
TEST_F(MemoryStoreTest, FlagsAndArgumentsAreChecked) {
    auto folder = OpenNid<Folder>(inbox);
    std::shared_ptr<Table> t;
    EXPECT_EQ(folder->GetContentsTable(0x400, t), MAPI_E_UNKNOWN_FLAGS);
    ASSERT_EQ(folder->GetContentsTable(0, t), S_OK);
    Restriction bad = Restriction::Content(7, PR_SUBJECT_W, Text(PR_SUBJECT_W, "x"));
    EXPECT_EQ(t->Restrict(&bad, 0), MAPI_E_TOO_COMPLEX);
    Restriction notWithTwo = Restriction::Not(Restriction::Exist(PR_SUBJECT_W));
    notWithTwo.sub.push_back(Restriction::Exist(PR_SUBJECT_W));
    EXPECT_EQ(t->Restrict(&notWithTwo, 0), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(t->SortTable({{PROP_TAG(PT_MV_LONG, 0x8000), TABLE_SORT_ASCEND}}, 0), MAPI_E_TOO_COMPLEX);
    EXPECT_EQ(t->SetColumns({}, 0), MAPI_E_INVALID_PARAMETER);
    RowSet rows;
    EXPECT_EQ(t->QueryRows(-1, 0, rows), MAPI_E_INVALID_PARAMETER);
    uint32_t type = 0;
    std::shared_ptr<Unknown> u;
    // Entry IDs fail by kind: too short to parse is invalid, another store's record key is
    // unknown, a node the backend lacks is not found, and an empty ID opens the root folder.
    EXPECT_EQ(Store()->OpenEntry("short", 0, type, u), MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(Store()->OpenEntry(MakePstEntryId(std::string(16, 'z'), inbox), 0, type, u), MAPI_E_UNKNOWN_ENTRYID);
    EXPECT_EQ(Store()->OpenEntry(MakePstEntryId(backend->RecordKey(), 0x7FFFFF02), 0, type, u), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Store()->OpenEntry({}, 0, type, u), S_OK);  // the root folder
    EXPECT_EQ(type, MAPI_FOLDER);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
