// Interface tests run against the PST-backed store and the in-memory store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"
#include "platform/mapi/rtf_stream.h"
#include "platform/mapi/store_objects.h"
#include "platform/rtf/rtf_text.h"
#include "store_fixture.h"

namespace Talvex::Platform::Mapi {
namespace {

// Each case opens a fresh store per test; the two flags turn off tests whose items the store
// lacks.
struct StoreCase {
    std::string name;
    std::function<std::shared_ptr<MsgStore>()> open;
    bool hasEmbedded;
    bool hasDistList;
    // outlook-sample.pst was made from a copy of another file: its Inbox names
    // the special folders with the other file's record key, which this store
    // does not answer to.
    bool inboxKeysForeign;
};

std::shared_ptr<MsgStore> OpenPst(const std::string& file) {
    std::shared_ptr<MsgStore> store;
    HRESULT hr = OpenPstStore(std::string(TALVEX_TESTDATA_DIR "/pst/") + file, store);
    EXPECT_EQ(hr, S_OK) << file;
    return store;
}

// The memory store holds both an embedded message and a distribution list, each PST file holds one
// of them, and only outlook_sample has foreign Inbox keys.
std::vector<StoreCase> Cases() {
    return {
        {"memory", [] { return OpenStoreOver(Testing::BuildSampleMemoryStore(), "memory"); }, true, true, false},
        {"outlook_sample", [] { return OpenPst("outlook-sample.pst"); }, true, false, true},
        {"dist_list", [] { return OpenPst("dist-list.pst"); }, false, true, false},
    };
}

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

// Records a failed OpenEntry as a test failure; the result is null if opening failed or the object
// is not a T.
template <class T>
std::shared_ptr<T> Open(Container& c, const EntryId& eid) {
    uint32_t type = 0;
    std::shared_ptr<Unknown> u;
    HRESULT hr = c.OpenEntry(eid, MAPI_BEST_ACCESS, type, u);
    EXPECT_EQ(hr, S_OK);
    return std::dynamic_pointer_cast<T>(u);
}

// A missing or failing property comes back as its error code in angle brackets, so a mismatch
// shows the code.
std::string Prop(MapiProp& obj, uint32_t tag) {
    PropValue v;
    return GetOneProp(obj, tag, v) == S_OK ? v.s : "<" + std::to_string(v.Error()) + ">";
}

class StoreInterface : public testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override {
        store = GetParam().open();
        ASSERT_TRUE(store);
    }

    // Reads an entry ID property from holder and opens that folder; null if the property cannot be
    // read.
    std::shared_ptr<Folder> FolderByProp(MapiProp& holder, uint32_t tag) {
        PropValue v;
        if (GetOneProp(holder, tag, v) != S_OK) return nullptr;
        return Open<Folder>(*store, v.s);
    }

    std::shared_ptr<Folder> Inbox() {
        EntryId eid;
        std::string cls;
        EXPECT_EQ(store->GetReceiveFolder("", 0, eid, cls), S_OK);
        return Open<Folder>(*store, eid);
    }

    // Every folder of the store, depth first from the root.
    std::vector<std::shared_ptr<Folder>> AllFolders() {
        // The root is opened with an empty entry ID. The vector grows while it is walked, so each
        // folder's children are queued at the end and visited after every folder found before
        // them. Entries that failed to open stay in the list as null.
        std::vector<std::shared_ptr<Folder>> out{Open<Folder>(*store, {})};
        for (size_t i = 0; i < out.size(); ++i) {
            if (!out[i]) continue;  // reported by Open
            std::shared_ptr<Table> t;
            EXPECT_EQ(out[i]->GetHierarchyTable(MAPI_UNICODE, t), S_OK);
            RowSet rows;
            std::vector<uint32_t> cols{PR_ENTRYID};
            EXPECT_EQ(QueryAllRows(*t, &cols, nullptr, nullptr, rows), S_OK);
            for (auto& r : rows) out.push_back(Open<Folder>(*store, r[0].s));
        }
        return out;
    }

    // The first message in any folder for which `pick` holds.
    std::shared_ptr<Message> FindMessage(const std::function<bool(const Row&)>& pick) {
        for (auto& f : AllFolders()) {
            if (!f) continue;
            std::shared_ptr<Table> t;
            f->GetContentsTable(MAPI_UNICODE, t);
            RowSet rows;
            std::vector<uint32_t> cols{PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_MESSAGE_FLAGS};
            QueryAllRows(*t, &cols, nullptr, nullptr, rows);
            for (auto& r : rows)
                if (pick(r)) return Open<Message>(*f, r[0].s);
        }
        return nullptr;
    }

    std::shared_ptr<MsgStore> store;
};

TEST_P(StoreInterface, SpecialFoldersOfStoreAndInbox) {
    struct Case {
        bool onInbox;
        uint32_t tag;
        const char* name;
    };
    const Case cases[] = {
        {false, PR_IPM_SUBTREE_ENTRYID, "Top of Personal Folders"},
        {false, PR_IPM_WASTEBASKET_ENTRYID, "Deleted Items"},
        {false, PR_IPM_SENTMAIL_ENTRYID, "Sent Items"},
        {false, PR_IPM_OUTBOX_ENTRYID, "Outbox"},
        {true, PR_IPM_APPOINTMENT_ENTRYID, "Calendar"},
        {true, PR_IPM_CONTACT_ENTRYID, "Contacts"},
        {true, PR_IPM_TASK_ENTRYID, "Tasks"},
        {true, PR_IPM_DRAFTS_ENTRYID, "Drafts"},
        {true, PR_IPM_JOURNAL_ENTRYID, "Journal"},
        {true, PR_IPM_NOTE_ENTRYID, "Notes"},
    };
    auto inbox = Inbox();
    ASSERT_TRUE(inbox);
    EXPECT_EQ(Prop(*inbox, PR_DISPLAY_NAME_W), "Inbox");
    for (const auto& c : cases) {
        // For that store, every special-folder ID kept on the Inbox must answer
        // MAPI_E_UNKNOWN_ENTRYID rather than open some other folder.
        if (c.onInbox && GetParam().inboxKeysForeign) {
            PropValue eid;
            ASSERT_EQ(GetOneProp(*inbox, c.tag, eid), S_OK);
            uint32_t type = 0;
            std::shared_ptr<Unknown> u;
            EXPECT_EQ(store->OpenEntry(eid.s, 0, type, u), MAPI_E_UNKNOWN_ENTRYID) << c.name;
            continue;
        }
        auto f = FolderByProp(c.onInbox ? static_cast<MapiProp&>(*inbox) : *store, c.tag);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(Prop(*f, PR_DISPLAY_NAME_W), c.name);
        PropValue flags;
        ASSERT_EQ(GetOneProp(*f, PR_FOLDER_FLAGS, flags), S_OK);
        // Every special folder that opens must have the 0x4 bit of PR_FOLDER_FLAGS set.
        EXPECT_EQ(flags.i & 0x4, 0x4) << c.name;
    }
    // Junk E-mail is the fifth additional special folder.
    PropValue ren;
    ASSERT_EQ(GetOneProp(*inbox, PR_ADDITIONAL_REN_ENTRYIDS, ren), S_OK);
    ASSERT_GE(ren.mvs.size(), 5u);
    // The fifth entry is only opened when the Inbox keys belong to this store, but it is still
    // compared below in every case.
    if (!GetParam().inboxKeysForeign) {
        EXPECT_EQ(Prop(*Open<Folder>(*store, ren.mvs[4]), PR_DISPLAY_NAME_W), "Junk E-mail");
    }

    // The receive folder's entry ID and the Inbox's own are the same object.
    EntryId received;
    std::string cls;
    // An unregistered message class falls back to the Inbox, the same as the empty class used by
    // Inbox().
    ASSERT_EQ(store->GetReceiveFolder("IPM.Note.Whatever", 0, received, cls), S_OK);
    bool same = false;
    ASSERT_EQ(store->CompareEntryIDs(received, Prop(*inbox, PR_ENTRYID), 0, same), S_OK);
    EXPECT_TRUE(same);
    ASSERT_EQ(store->CompareEntryIDs(received, ren.mvs[4], 0, same), S_OK);
    EXPECT_FALSE(same);

    PropValue mask;
    ASSERT_EQ(GetOneProp(*store, PR_STORE_SUPPORT_MASK, mask), S_OK);
    EXPECT_TRUE(mask.i & STORE_UNICODE_OK);
    // The store record key equals the 16 bytes that follow the first four bytes of the receive
    // folder's entry ID.
    EXPECT_EQ(Prop(*store, PR_RECORD_KEY), received.substr(4, 16));
}

TEST_P(StoreInterface, RestrictionAndSortGiveTheFilteredRows) {
    using Pred = std::function<bool(const Row&)>;  // over kCols
    // The predicates index rows by this column order: 0 entry ID, 1 class, 2 submit time, 3
    // creation time, 4 delivery time.
    const std::vector<uint32_t> kCols{PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME,
                                      PR_MESSAGE_DELIVERY_TIME};
    // A missing class maps to a one-character string that no searched class equals or contains, so
    // such a row matches no class clause.
    auto cls = [](const Row& r) { return r[1].IsError() ? std::string("\x01") : FoldCase(r[1].s); };
    auto classIs = [&](const Row& r, const std::string& c) { return cls(r) == c; };
    auto classHas = [&](const Row& r, const std::string& c) { return cls(r).find(c) != std::string::npos; };
    auto content = [](uint32_t fuzzy, const char* text) {
        return Restriction::Content(fuzzy, PR_MESSAGE_CLASS_W, Text(PR_MESSAGE_CLASS_W, text));
    };
    auto notBefore = [](uint32_t tag) {
        return Restriction::And(
            {Restriction::Exist(tag), Restriction::Property(RELOP_GE, tag, Int(tag, Testing::kMidTime))});
    };
    // The substring clause also takes IPM.Note.SMIME and REPORT.IPM.Note.NDR, while the
    // full-string clauses take only the exact classes "IPM" and "IPM.Post", ignoring case.
    Restriction mails = Restriction::Or({content(FL_SUBSTRING | FL_IGNORECASE, "ipm.note"),
                                         content(FL_FULLSTRING | FL_IGNORECASE, "ipm"),
                                         content(FL_FULLSTRING | FL_IGNORECASE, "ipm.post")});
    Restriction contacts = Restriction::Or(
        {content(FL_SUBSTRING | FL_IGNORECASE, "ipm.contact"), content(FL_SUBSTRING | FL_IGNORECASE, "ipm.distlist")});
    // An item passes if its submit time is at least kMidTime, or if it has no submit time and its
    // creation time is at least kMidTime; an item with a submit time before kMidTime fails even
    // when its creation time is later.
    Restriction dated = Restriction::Or(
        {notBefore(PR_CLIENT_SUBMIT_TIME),
         Restriction::And({Restriction::Not(Restriction::Exist(PR_CLIENT_SUBMIT_TIME)), notBefore(PR_CREATION_TIME)})});
    auto time = [](const PropValue& v) { return static_cast<uint64_t>(v.i); };
    Pred mailPred = [&](const Row& r) {
        return classHas(r, "ipm.note") || classIs(r, "ipm") || classIs(r, "ipm.post");
    };
    Pred contactPred = [&](const Row& r) { return classHas(r, "ipm.contact") || classHas(r, "ipm.distlist"); };
    Pred datedPred = [&](const Row& r) {
        // These predicates recompute each restriction by hand over the unfiltered rows, giving the
        // expected set of entry IDs for each case.
        if (!r[2].IsError()) return time(r[2]) >= static_cast<uint64_t>(Testing::kMidTime);
        return !r[3].IsError() && time(r[3]) >= static_cast<uint64_t>(Testing::kMidTime);
    };
    struct Case {
        const char* name;
        Restriction r;
        Pred pred;
    };
    const Case cases[] = {
        {"mail classes", mails, mailPred},
        {"contact classes", contacts, contactPred},
        {"date clause", dated, datedPred},
        {"date and class", Restriction::And({dated, mails}), [&](const Row& r) { return datedPred(r) && mailPred(r); }},
        {"case-sensitive full string", content(FL_FULLSTRING, "ipm.note"),
         [&](const Row& r) { return !r[1].IsError() && r[1].s == "ipm.note"; }},
        {"empty OR", Restriction::Or({}), [](const Row&) { return false; }},
    };
    size_t rowsSeen = 0;
    for (auto& folder : AllFolders()) {
        ASSERT_TRUE(folder);
        std::shared_ptr<Table> all;
        ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, all), S_OK);
        RowSet everything;
        ASSERT_EQ(QueryAllRows(*all, &kCols, nullptr, nullptr, everything), S_OK);
        rowsSeen += everything.size();
        for (const auto& c : cases) {
            std::multiset<std::string> expected;
            for (const auto& r : everything)
                if (c.pred(r)) expected.insert(r[0].s);
            std::shared_ptr<Table> t;
            // Each case opens a fresh table, so one case's restriction and sort do not carry over
            // into the next.
            ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, t), S_OK);
            ASSERT_EQ(t->SetColumns(kCols, 0), S_OK);
            ASSERT_EQ(t->Restrict(&c.r, 0), S_OK);
            ASSERT_EQ(t->SortTable({{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}}, 0), S_OK);
            uint32_t count = 0;
            ASSERT_EQ(t->GetRowCount(0, count), S_OK);
            EXPECT_EQ(count, expected.size()) << c.name;
            std::multiset<std::string> got;
            uint64_t last = 0;
            // Reading two rows at a time checks that a restricted, sorted table pages correctly;
            // rows without a delivery time sort as 0, so they must come before any dated row.
            for (;;) {  // small batches, as a walker reads them
                RowSet batch;
                ASSERT_EQ(t->QueryRows(2, 0, batch), S_OK);
                if (batch.empty()) break;
                EXPECT_LE(batch.size(), 2u);
                for (const auto& r : batch) {
                    got.insert(r[0].s);
                    uint64_t d = r[4].IsError() ? 0 : time(r[4]);
                    EXPECT_GE(d, last) << c.name;
                    last = d;
                }
            }
            // Entry IDs are compared as multisets, so a row that is missing or returned twice is
            // caught.
            EXPECT_EQ(got, expected) << c.name;
        }
    }
    // More than three rows must be seen in total, so a store that yields no rows cannot pass.
    EXPECT_GT(rowsSeen, 3u);
}

TEST_P(StoreInterface, GetPropsReportsMissingPropertiesPerSlot) {
    std::string subject;
    auto msg = FindMessage([&](const Row& r) {
        // subject is overwritten for every row examined, and the search stops at the first match,
        // so it ends up holding the subject of the row that was picked.
        subject = r[2].s;
        return !r[2].IsError() && !r[2].s.empty() && !r[1].IsError() && r[1].s.rfind("IPM.", 0) == 0;
    });
    ASSERT_TRUE(msg);
    std::vector<PropValue> v;
    const uint32_t absent = PROP_TAG(PT_UNICODE, 0x7FF0);
    // Seven slots: the subject, the subject as PT_STRING8, an absent id, the subject as PT_LONG,
    // the message size, the entry ID, and the subject with PT_UNSPECIFIED. Any failed slot makes
    // the whole call answer MAPI_W_ERRORS_RETURNED.
    ASSERT_EQ(msg->GetProps({PR_SUBJECT_W, CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_STRING8), absent,
                             CHANGE_PROP_TYPE(PR_SUBJECT_W, PT_LONG), PR_MESSAGE_SIZE, PR_ENTRYID,
                             PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_SUBJECT_W))},
                            MAPI_UNICODE, v),
              MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0].s, subject);
    // 0x0037001E is the subject id with type PT_STRING8, so asking for the 8-bit type converts the
    // text rather than failing.
    EXPECT_EQ(v[1].tag, 0x0037001Eu);
    EXPECT_EQ(v[1].s, subject);
    // A missing property keeps its id and takes the type PT_ERROR in its slot.
    EXPECT_EQ(v[2].tag, PROP_TAG(PT_ERROR, 0x7FF0));
    EXPECT_EQ(v[2].Error(), MAPI_E_NOT_FOUND);
    EXPECT_TRUE(v[3].IsError());
    EXPECT_GT(v[4].i, 0);
    // Every store answers a 24-byte entry ID.
    EXPECT_EQ(v[5].s.size(), 24u);
    // PT_UNSPECIFIED is answered with the stored type, so the slot comes back tagged PR_SUBJECT_W.
    EXPECT_EQ(v[6].tag, PR_SUBJECT_W);
    std::vector<PropValue> ok;
    EXPECT_EQ(msg->GetProps({PR_SUBJECT_W}, MAPI_UNICODE, ok), S_OK);
    // An unknown flag bit fails the whole call instead of only single slots.
    EXPECT_EQ(msg->GetProps({PR_SUBJECT_W}, 0x4, ok), MAPI_E_UNKNOWN_FLAGS);
    PropValue search;
    EXPECT_EQ(GetOneProp(*msg, PR_SEARCH_KEY, search), S_OK);
}

TEST_P(StoreInterface, NamedPropertiesResolve) {
    auto appt = FindMessage([](const Row& r) { return !r[1].IsError() && r[1].s == "IPM.Appointment"; });
    ASSERT_TRUE(appt);
    const NamedProperty busyStatus{PSETID_Appointment, MNID_ID, 0x8205, {}};
    const NamedProperty keywords{PS_PUBLIC_STRINGS, MNID_STRING, 0, "Keywords"};
    const NamedProperty unknown{PS_PUBLIC_STRINGS, MNID_STRING, 0, "NoSuchTalvexName"};
    std::vector<uint32_t> tags;
    // Without MAPI_CREATE, an unknown name fills its slot with PROP_TAG(PT_ERROR, 0) and the call
    // answers MAPI_W_ERRORS_RETURNED; a known name gets an id of 0x8000 or above with no type.
    ASSERT_EQ(appt->GetIDsFromNames({busyStatus, unknown}, 0, tags), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_GE(PROP_ID(tags[0]), 0x8000u);
    EXPECT_EQ(PROP_TYPE(tags[0]), PT_UNSPECIFIED);
    EXPECT_EQ(tags[1], PROP_TAG(PT_ERROR, 0));
    PropValue busy;
    // The untyped tag must be given a type, here PT_LONG, before the value can be read.
    EXPECT_EQ(GetOneProp(*appt, CHANGE_PROP_TYPE(tags[0], PT_LONG), busy), S_OK);
    EXPECT_EQ(busy.i, 2);  // busy

    // Keywords: known to the store or created; created names keep their id.
    std::vector<uint32_t> created, again;
    // The names are created through the message, but the store then resolves them without
    // MAPI_CREATE to the same ids, so the mapping is shared by both.
    ASSERT_EQ(appt->GetIDsFromNames({keywords, unknown}, MAPI_CREATE, created), S_OK);
    ASSERT_EQ(store->GetIDsFromNames({keywords, unknown}, 0, again), S_OK);
    EXPECT_EQ(created, again);
    EXPECT_NE(created[0], created[1]);
    std::vector<NamedProperty> names;
    std::vector<bool> found;
    // GetNamesFromIDs returns the names in the order of the ids asked for, so the created name
    // comes first and the busy status second.
    ASSERT_EQ(appt->GetNamesFromIDs({created[1], tags[0]}, names, found), S_OK);
    EXPECT_EQ(names[0], unknown);
    EXPECT_EQ(names[1], busyStatus);
    // A PS_MAPI id is the ordinary property.
    ASSERT_EQ(appt->GetIDsFromNames({{PS_MAPI, MNID_ID, PROP_ID(PR_SUBJECT_W), {}}}, 0, tags), S_OK);
    // A PS_MAPI name is resolved to the ordinary property id itself, not to one in the named
    // range.
    EXPECT_EQ(tags[0], PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_SUBJECT_W)));
}

TEST_P(StoreInterface, DistributionListMembersOpenAsAddresses) {
    if (!GetParam().hasDistList) GTEST_SKIP() << "no distribution list in this store";
    auto dl = FindMessage([](const Row& r) { return !r[1].IsError() && r[1].s == "IPM.DistList"; });
    ASSERT_TRUE(dl);
    std::vector<uint32_t> tags;
    // The members property is not created here; a store without the name would fail this
    // assertion.
    ASSERT_EQ(dl->GetIDsFromNames({{PSETID_Address, MNID_ID, 0x8054, {}}}, 0, tags), S_OK);
    PropValue members;
    ASSERT_EQ(GetOneProp(*dl, CHANGE_PROP_TYPE(tags[0], PT_MV_BINARY), members), S_OK);
    ASSERT_FALSE(members.mvs.empty());
    bool sawSmtp = false;
    for (const auto& eid : members.mvs) {
        std::shared_ptr<MailUser> user;
        // Each member must open as a mail user whose display name, address type, email address and
        // entry ID all agree with ParseOneOffEntryId on the same bytes.
        ASSERT_EQ(OpenOneOff(eid, user), S_OK);
        auto parsed = ParseOneOffEntryId(eid);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Prop(*user, PR_DISPLAY_NAME_W), parsed->displayName);
        EXPECT_EQ(Prop(*user, PR_ADDRTYPE_W), parsed->addressType);
        EXPECT_EQ(Prop(*user, PR_EMAIL_ADDRESS_W), parsed->emailAddress);
        EXPECT_EQ(Prop(*user, PR_ENTRYID), eid);
        if (parsed->addressType == "SMTP") {
            sawSmtp = true;
            // Only SMTP members are checked for the expected address domain.
            EXPECT_NE(parsed->emailAddress.find("@rjohnson.id.au"), std::string::npos);
        }
    }
    EXPECT_TRUE(sawSmtp);
}

TEST_P(StoreInterface, EmbeddedMessageOpensFromItsAttachment) {
    if (!GetParam().hasEmbedded) GTEST_SKIP() << "no embedded message in this store";
    auto msg =
        FindMessage([](const Row& r) { return !r[2].IsError() && r[2].s == "this message contains embedded MSG"; });
    ASSERT_TRUE(msg);
    std::shared_ptr<Table> at;
    ASSERT_EQ(msg->GetAttachmentTable(MAPI_UNICODE, at), S_OK);
    RowSet rows;
    std::vector<uint32_t> cols{PR_ATTACH_NUM, PR_ATTACH_METHOD};
    ASSERT_EQ(QueryAllRows(*at, &cols, nullptr, nullptr, rows), S_OK);
    std::vector<std::string> subjects;
    for (const auto& r : rows) {
        std::shared_ptr<Attach> att;
        ASSERT_EQ(msg->OpenAttach(static_cast<uint32_t>(r[0].i), MAPI_BEST_ACCESS, att), S_OK);
        std::shared_ptr<Unknown> u;
        // PR_ATTACH_DATA_OBJ opened as IID_IMessage must fail on any attachment that is not an
        // embedded message.
        HRESULT hr = att->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, u);
        if (r[1].i != ATTACH_EMBEDDED_MSG) {
            EXPECT_NE(hr, S_OK);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        auto embedded = std::dynamic_pointer_cast<Message>(u);
        ASSERT_TRUE(embedded);
        subjects.push_back(Prop(*embedded, PR_SUBJECT_W));
        PropValue eid;
        // An embedded message has no PR_ENTRYID, because it can only be reached through its
        // attachment.
        EXPECT_EQ(GetOneProp(*embedded, PR_ENTRYID, eid), MAPI_E_NOT_FOUND);
        std::shared_ptr<Table> rt;
        ASSERT_EQ(embedded->GetRecipientTable(MAPI_UNICODE, rt), S_OK);
        uint32_t n = 0;
        ASSERT_EQ(rt->GetRowCount(0, n), S_OK);
        // Each embedded message keeps its single recipient.
        EXPECT_EQ(n, 1u);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"message 1", "message 2"}));
    std::shared_ptr<Attach> none;
    // An attachment number that does not exist answers MAPI_E_NOT_FOUND.
    EXPECT_EQ(msg->OpenAttach(99, 0, none), MAPI_E_NOT_FOUND);
}

// Test names use each case's name field, which is why those names are valid identifiers.
INSTANTIATE_TEST_SUITE_P(Stores, StoreInterface, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StoreCase>& i) { return i.param.name; });

}  // namespace
}  // namespace Talvex::Platform::Mapi

namespace Talvex::Platform::Mapi {
namespace {

TEST(PstStoreOpen, UnreadableFilesAreErrors) {
    struct Case {
        std::string path;
        HRESULT hr;
    };
    const Case cases[] = {
        {TALVEX_TESTDATA_DIR "/pst/bulk-added.pst", MAPI_E_CORRUPT_DATA},  // refused by other readers too
        {TALVEX_TESTDATA_DIR "/pst/README.md", MAPI_E_NOT_FOUND},
        {TALVEX_TESTDATA_DIR "/README.md", MAPI_E_CORRUPT_DATA},
        {"/nonexistent/file.pst", MAPI_E_NOT_FOUND},
    };
    // On every failure the out pointer must stay empty.
    for (const auto& c : cases) {
        std::shared_ptr<MsgStore> store;
        EXPECT_EQ(OpenPstStore(c.path, store), c.hr) << c.path;
        EXPECT_FALSE(store);
    }
}

TEST(PstStoreOpen, EmptyStoreReceivesInItsRootFolder) {
    std::shared_ptr<MsgStore> store;
    ASSERT_EQ(OpenPstStore(TALVEX_TESTDATA_DIR "/pst/empty.pst", store), S_OK);
    EntryId eid;
    std::string cls;
    // In a store without an Inbox, the receive folder is the root folder; its entry ID must still
    // parse into a key and a node id.
    ASSERT_EQ(store->GetReceiveFolder("", 0, eid, cls), S_OK);
    std::string key;
    uint32_t nid = 0;
    ASSERT_TRUE(ParsePstEntryId(eid, key, nid));
    EXPECT_EQ(nid, 0x122u);
    std::vector<PropValue> v;
    // Each slot fails on its own: the subtree ID is present, while the missing Sent Items ID
    // answers MAPI_E_NOT_FOUND.
    EXPECT_EQ(store->GetProps({PR_IPM_SUBTREE_ENTRYID, PR_IPM_SENTMAIL_ENTRYID}, 0, v), MAPI_W_ERRORS_RETURNED);
    EXPECT_FALSE(v[0].IsError());
    EXPECT_EQ(v[1].Error(), MAPI_E_NOT_FOUND);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi

namespace Talvex::Platform::Mapi {
namespace {

// Items that keep both a body and compressed RTF: the text made from the RTF
// is the body Outlook stored, which is what an RTF-only item gets computed.
TEST(PstStoreOpen, TextFromRealRtfMatchesTheStoredBody) {
    size_t compared = 0;
    for (const char* file : {"dist-list.pst", "contacts-calendar.pst", "outlook-sample.pst"}) {
        std::shared_ptr<MsgStore> store;
        ASSERT_EQ(OpenPstStore(std::string(TALVEX_TESTDATA_DIR "/pst/") + file, store), S_OK);
        std::vector<std::shared_ptr<Folder>> folders;
        uint32_t type = 0;
        std::shared_ptr<Unknown> u;
        ASSERT_EQ(store->OpenEntry({}, 0, type, u), S_OK);
        folders.push_back(std::dynamic_pointer_cast<Folder>(u));
        // The folder list grows while it is walked, like AllFolders, but subfolders that fail to
        // open are skipped instead of being added as null.
        for (size_t i = 0; i < folders.size(); ++i) {
            std::shared_ptr<Table> t;
            RowSet rows;
            std::vector<uint32_t> cols{PR_ENTRYID};
            ASSERT_EQ(folders[i]->GetHierarchyTable(0, t), S_OK);
            ASSERT_EQ(QueryAllRows(*t, &cols, nullptr, nullptr, rows), S_OK);
            for (auto& r : rows)
                if (store->OpenEntry(r[0].s, 0, type, u) == S_OK)
                    folders.push_back(std::dynamic_pointer_cast<Folder>(u));
            ASSERT_EQ(folders[i]->GetContentsTable(0, t), S_OK);
            ASSERT_EQ(QueryAllRows(*t, &cols, nullptr, nullptr, rows), S_OK);
            for (auto& r : rows) {
                ASSERT_EQ(store->OpenEntry(r[0].s, 0, type, u), S_OK);
                auto msg = std::dynamic_pointer_cast<Message>(u);
                PropValue body;
                std::shared_ptr<Stream> compressed, rtf;
                // Only messages that have both a readable body and a compressed RTF stream are
                // compared, and the others are passed over.
                if (GetOneProp(*msg, PR_BODY_W, body) != S_OK ||
                    OpenPropertyStream(*msg, PR_RTF_COMPRESSED, compressed) != S_OK)
                    continue;
                ASSERT_EQ(WrapCompressedRTFStream(*compressed, 0, rtf), S_OK);
                std::string text;
                ASSERT_EQ(ReadAll(*rtf, text), S_OK);
                EXPECT_EQ(Rtf::RtfToText(text), body.s) << file;
                ++compared;
            }
        }
    }
    // More than 20 comparisons across the three files must take place, so the test cannot pass by
    // skipping every message.
    EXPECT_GT(compared, 20u);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
