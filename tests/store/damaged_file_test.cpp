// Real PSTs with one message damaged on disk: the scan reports that item,
// counts it, and imports every other item of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "platform/pst/ndb/ndb.h"
#include "store/folder_walk.h"
#include "store/message_to_mime.h"
#include "tests/store/store_support.h"
#include "tests/support/block_damage.h"

namespace Talvex::MAPI {
namespace {

using namespace Testing;

using TestSupport::DamageBlock;
using TestSupport::DamageMessage;
using TestSupport::DamageSubnode;
using TestSupport::ReadBytes;

struct WalkResult {
    std::vector<std::string> items;
    std::vector<std::string> warnings;
    std::vector<std::string> reportedErrors;
    int errors = 0;
    int32_t lostItems = 0, lostAttachments = 0, uncountedLosses = 0;
    std::map<std::string, std::string> mime;  // converted mails by subject
    std::string log;
    // The log tells of a loss: an error line or a folder skipped.
    bool LoggedLoss() const {
        return log.find("**Error**") != std::string::npos || log.find("Skipping folder") != std::string::npos;
    }
};

// Records the items and converts the mails, as the import does.
class ConvertingHandler : public RecordingHandler {
public:
    ConvertingHandler(Session& session, std::map<std::string, std::string>& mime) : session_(session), mime_(mime) {}
    void OnMail(MapiMessage& m, const MapiFolder& f) override {
        std::string text = ToMimeText(m, session_);
        RecordingHandler::OnMail(m, f);
        mime_[m.Subject().value_or("")] =
            std::regex_replace(text, std::regex("Boundary-[0-9]{2}=_[0-9A-Za-z$%]{20}"), "B");
    }

private:
    Session& session_;
    std::map<std::string, std::string>& mime_;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks a file as the import does: folders first, then the items oldest
// first, every mail converted; the log of the walk goes to the test's log
// directory (never beside the file, which may be shared test data).
WalkResult ScanFile(const std::string& path) {
    WalkResult result;
    const std::string logDir = GetImportParams().logDirectory;
    EXPECT_FALSE(logDir.empty());
    std::filesystem::create_directories(logDir);
    const std::string logPath = logDir + "/" + std::filesystem::path(path).filename().string() + ".log";
    EXPECT_TRUE(OpenLogFile(logPath));
    RecordingProgress progress;
    GetImportParams().progress = &progress;
    auto opened = OpenThroughProfile(path);
    opened->session.SetProgress(&progress);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    RecordingHandler folders;
    MailboxScanner scanner(GetImportParams());
    scanner.ScanFolder(1, opened->session, opened->store, root, nullptr, folders);
    ConvertingHandler items(opened->session, result.mime);
    scanner.Scan(opened->session, opened->store, items, folders.folders);
    GetImportParams().progress = nullptr;
    result.items = items.items;
    result.warnings = progress.warnings;
    result.reportedErrors = progress.errors;
    result.lostItems = progress.LostItems();
    result.lostAttachments = progress.LostAttachments();
    result.uncountedLosses = progress.UncountedLosses();
    result.errors = scanner.ErrorCount();
    CloseLogFile();
    result.log = ReadText(logPath);
    return result;
}

using Damage = std::function<std::string(const std::string& source, const std::string& target)>;

Damage MessageBlock(size_t index) {
    return [index](const std::string& s, const std::string& t) { return DamageMessage(s, t, index); };
}
Damage SubnodeBlock(Pst::NidType type, size_t index) {
    return [type, index](const std::string& s, const std::string& t) { return DamageSubnode(s, t, type, index); };
}

// Items whose damage fails them: a shared real-world file and pstgen
// fixtures, each with one message of the middle of its walk damaged.
struct DamageCase {
    const char* file;
    Damage damage;
    const char* lost;  // subject of the item lost; empty where not known
};

TEST(DamagedFile, ADamagedMessageCostsOnlyThatItem) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    const DamageCase cases[] = {
        {TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst", MessageBlock(3), ""},
        {TALVEX_FIXTURE_DIR "/conversion_mail.pst", MessageBlock(4), ""},
        // The plain body of several MB lives in a subnode of its own.
        {TALVEX_FIXTURE_DIR "/conversion_large.pst", SubnodeBlock(Pst::NidType::Ltp, 0),
         "Mail Huge bodies and attachment"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.file);
        WalkResult clean = ScanFile(c.file);
        ASSERT_GE(clean.items.size(), 4u);
        EXPECT_EQ(clean.errors, 0);

        WalkResult damaged = ScanFile(c.damage(c.file, config.Dir() + "/damaged.pst"));
        EXPECT_EQ(damaged.errors, 1);
        EXPECT_EQ(damaged.lostItems, 1);
        // One error names the lost item: its folder and its node id.
        ASSERT_EQ(damaged.reportedErrors.size(), 1u);
        EXPECT_TRUE(std::regex_search(damaged.reportedErrors[0],
                                      std::regex("^Item not imported: .* in folder /.* \\(node 0x[0-9A-F]+\\): ")))
            << damaged.reportedErrors[0];
        if (*c.lost) {
            EXPECT_NE(damaged.reportedErrors[0].find(std::string(c.lost).substr(5)), std::string::npos)
                << damaged.reportedErrors[0];
        }
        EXPECT_EQ(damaged.items.size() + 1, clean.items.size());
        std::multiset<std::string> left(clean.items.begin(), clean.items.end());
        for (const auto& item : damaged.items) {
            auto it = left.find(item);
            ASSERT_NE(it, left.end()) << item;
            left.erase(it);
        }
        ASSERT_EQ(left.size(), 1u);
        if (*c.lost) {
            EXPECT_EQ(*left.begin(), c.lost);
        }
        // The other mails convert as they did (those of a subject no other item has).
        for (const auto& [subject, text] : damaged.mime) {
            bool unique = std::count(clean.items.begin(), clean.items.end(), "Mail " + subject) == 1;
            EXPECT_TRUE(!unique || text == clean.mime[subject]) << subject;
        }
    }
}

// With the map of named properties damaged, most contact fields read as
// absent. Which items lose fields by it can be told: those that keep values
// under a named id the map no longer tells. Each is named in a warning as it
// is read, so that the loss is accounted for item by item and the run is
// no success; no item is lost from the walk by it.
TEST(DamagedFile, ADamagedNameMapNamesEachItemThatLosesFields) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    const std::string source = TALVEX_FIXTURE_DIR "/contacts_features.pst";
    WalkResult clean = ScanFile(source);
    EXPECT_EQ(clean.uncountedLosses, 0);
    EXPECT_TRUE(clean.reportedErrors.empty());
    EXPECT_TRUE(clean.warnings.empty());

    WalkResult damaged = ScanFile(
        TestSupport::DamageNode(ReadBytes(source), config.Dir() + "/damaged.pst", Pst::SpecialNid::NameToIdMap));
    EXPECT_EQ(damaged.uncountedLosses, 0);
    EXPECT_EQ(damaged.lostItems, 0);
    EXPECT_EQ(damaged.items, clean.items);
    ASSERT_FALSE(damaged.reportedErrors.empty());
    EXPECT_EQ(damaged.reportedErrors[0].rfind("The file's map of named properties is damaged in 1 places (", 0), 0u)
        << damaged.reportedErrors[0];
    // Every contact of the file keeps its fields under names: each is named once.
    const std::regex named(
        "^Item \"[^\"]*\" in folder /Contacts \\(node 0x[0-9A-F]+\\) keeps fields under names that the damaged map");
    std::set<std::string> warned;
    for (const std::string& w : damaged.warnings) {
        EXPECT_TRUE(std::regex_search(w, named)) << w;
        EXPECT_TRUE(warned.insert(w).second) << "named twice: " << w;
    }
    const auto contacts = std::count_if(clean.items.begin(), clean.items.end(),
                                        [](const std::string& item) { return item.rfind("Contact ", 0) == 0; });
    EXPECT_GT(contacts, 0);
    EXPECT_EQ(static_cast<ptrdiff_t>(warned.size()), contacts);
}

// An attachment whose properties cannot be read is left out of its mail,
// with log lines, and the mail goes on; it is never sent as an empty file.
TEST(DamagedFile, AnUnreadableAttachmentIsLeftOutAndLogged) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    const std::string source = TALVEX_FIXTURE_DIR "/conversion_mail.pst";
    const std::string subject = "Plain, HTML and two attachments";
    WalkResult clean = ScanFile(source);
    WalkResult damaged = ScanFile(SubnodeBlock(Pst::NidType::Attachment, 0)(source, config.Dir() + "/damaged.pst"));
    EXPECT_EQ(damaged.errors, 0);
    EXPECT_EQ(damaged.items, clean.items);
    // The loss is counted and named: the attachment and its mail.
    EXPECT_EQ(damaged.lostAttachments, 1);
    EXPECT_EQ(damaged.lostItems, 0);
    ASSERT_EQ(damaged.warnings.size(), 1u);
    EXPECT_NE(damaged.warnings[0].find("Attachment \"report.pdf\" of \"" + subject + "\""), std::string::npos)
        << damaged.warnings[0];
    ASSERT_NE(clean.mime[subject].find("filename=report.pdf"), std::string::npos);
    EXPECT_EQ(damaged.mime[subject].find("report.pdf"), std::string::npos);
    EXPECT_NE(damaged.mime[subject].find("filename=notes.txt"), std::string::npos);
    const std::string& log = damaged.log;
    EXPECT_NE(log.find("The data of attachment \"report.pdf\" cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("**Error** Exception in AttachPartFromIAttach occurred"), std::string::npos) << log;
    for (const auto& [s, text] : damaged.mime) EXPECT_TRUE(s == subject || text == clean.mime[s]) << s;
}

// A folder whose list of items cannot be read: each of its messages names
// it as its parent, so the reader lists them all the same and none is lost.
TEST(DamagedFile, AnUnreadableContentsTableLosesNoItem) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    const std::string source = TALVEX_FIXTURE_DIR "/conversion_edges.pst";
    Pst::Nid inbox = 0;
    {
        auto opened = OpenThroughProfile(source);
        std::string key;
        ASSERT_TRUE(Platform::Mapi::ParsePstEntryId(opened->store.SpecialFolderId(kInbox), key, inbox));
    }
    std::vector<uint8_t> bytes = ReadBytes(source);
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    ASSERT_TRUE(static_cast<bool>(ndb));
    const Pst::Nid contents = (inbox & ~0x1Fu) | static_cast<uint32_t>(Pst::NidType::ContentsTable);
    auto ref = (*ndb)->FindNode(contents);
    ASSERT_TRUE(static_cast<bool>(ref));

    WalkResult clean = ScanFile(source);
    WalkResult damaged = ScanFile(DamageBlock(bytes, config.Dir() + "/damaged.pst", ref->data, contents));
    EXPECT_GT(clean.items.size(), 5u);
    EXPECT_EQ(std::multiset<std::string>(damaged.items.begin(), damaged.items.end()),
              std::multiset<std::string>(clean.items.begin(), clean.items.end()));
    for (const auto& [subject, text] : damaged.mime) EXPECT_EQ(text, clean.mime[subject]) << subject;
}

// Every node data block and subnode block of a fixture damaged in turn: the
// walk never stops early or crashes, and an item that goes missing or
// converts differently is always reported.
TEST(DamagedFile, EveryDamagedBlockIsReportedOrHarmless) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    for (const char* source : {TALVEX_FIXTURE_DIR "/conversion_mail.pst", TALVEX_FIXTURE_DIR "/conversion_edges.pst"}) {
        SCOPED_TRACE(source);
        std::vector<uint8_t> bytes = ReadBytes(source);
        auto ndb = Pst::Ndb::OpenMemory(bytes);
        ASSERT_TRUE(static_cast<bool>(ndb));
        std::vector<std::pair<Pst::Bid, Pst::Nid>> blocks;
        (*ndb)->ForEachNode([&](const Pst::NodeRef& ref) {
            if (ref.data) blocks.emplace_back(ref.data, ref.nid);
            auto node = (*ndb)->OpenNode(ref);
            auto subs = node ? node->Subnodes() : decltype(node->Subnodes())(node.error());
            if (subs) {
                for (const auto& sub : *subs)
                    if (sub.data) blocks.emplace_back(sub.data, ref.nid);
            }
            return true;
        });
        ASSERT_GT(blocks.size(), 50u);
        WalkResult clean = ScanFile(source);
        for (const auto& [bid, nid] : blocks) {
            WalkResult damaged;
            try {
                damaged = ScanFile(DamageBlock(bytes, config.Dir() + "/damaged.pst", bid, nid));
            } catch (const HRException&) {
                continue;  // the store or its root cannot be opened: the import reports that
            } catch (const ::Talvex::TalvexException&) {
                continue;  // no IPM subtree: reported alike
            }
            bool reported = damaged.errors > 0 || !damaged.warnings.empty() || damaged.LoggedLoss();
            bool same = damaged.items == clean.items;
            for (const auto& [subject, text] : damaged.mime) same = same && text == clean.mime[subject];
            if (!same && !reported)
                ADD_FAILURE() << "damaged block " << bid << " of node " << std::hex << nid << std::dec
                              << " changed the walk unreported: " << damaged.items.size() << " of "
                              << clean.items.size() << " items";
        }
    }
}

// Each leaf page of the node index damaged in turn: the nodes it listed are
// gone, and the rest of the file still tells what they held. A folder whose
// own node is lost is stood in for by its row in its parent's table (its
// name and item count) and walked through its own tables, which are nodes
// of their own; its items are then walked (found by the folder they name
// where its table went with the page) or counted by that count. An item
// whose node is lost is named by its folder's table. Every item is walked
// or counted as lost, once. A loss stays uncounted only where nothing names
// what was lost: in conversion_edges the Inbox, which has a subfolder, loses
// its node and its list of subfolders with one page.
TEST(DamagedFile, ALostIndexPageIsCountedByWhatTheFileStillSays) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    const struct {
        const char* file;
        int uncountedPages;
    } cases[] = {{TALVEX_FIXTURE_DIR "/conversion_mail.pst", 0},
                 {TALVEX_FIXTURE_DIR "/conversion_edges.pst", 1},
                 {TALVEX_FIXTURE_DIR "/pstgen_calendar.pst", 0}};
    const std::regex inboxStoodIn("Damage in folder /Inbox: node 0x[0-9A-F]+: folder properties: node B-tree page");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(c.file);
        const WalkResult clean = ScanFile(c.file);
        ASSERT_EQ(clean.lostItems, 0);
        int uncountedPages = 0, inboxWalkedWhole = 0;
        for (const TestSupport::NodeLeafPage& page : TestSupport::NodeLeafPages(bytes)) {
            SCOPED_TRACE("node B-tree page at " + std::to_string(page.ib));
            WalkResult damaged;
            try {
                damaged = ScanFile(TestSupport::DamagePage(bytes, config.Dir() + "/damaged.pst", page.ib));
            } catch (const HRException&) {
                continue;  // the store or its root cannot be opened: the import reports that
            } catch (const ::Talvex::TalvexException&) {
                continue;  // no IPM subtree: reported alike
            }
            std::string errors;
            for (const std::string& e : damaged.reportedErrors) errors += e + "\n";
            EXPECT_LE(damaged.items.size(), clean.items.size()) << errors;
            ASSERT_FALSE(damaged.reportedErrors.empty());
            if (damaged.uncountedLosses > 0) {
                ++uncountedPages;
                continue;
            }
            EXPECT_EQ(damaged.items.size() + static_cast<size_t>(damaged.lostItems), clean.items.size()) << errors;
            inboxWalkedWhole += std::regex_search(damaged.log, inboxStoodIn) && damaged.items == clean.items;
        }
        EXPECT_EQ(uncountedPages, c.uncountedPages);
        // In conversion_mail every item is in the Inbox.
        if (std::string(c.file).ends_with("/conversion_mail.pst")) {
            EXPECT_EQ(inboxWalkedWhole, 1);
        }
    }
}

}  // namespace
}  // namespace Talvex::MAPI
