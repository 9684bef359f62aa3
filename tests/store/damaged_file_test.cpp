// Real PSTs with one message damaged on disk: the scan reports that item,
// counts it, and imports every other item of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/import_params.h"
#include "mapi/folder_walk.h"
#include "platform/pst/ndb/btree.h"
#include "platform/pst/ndb/ndb.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Testing;

// Flips bytes inside the data block of the `index`-th message node.
std::string DamageMessage(const std::string& source, const std::string& target, size_t index) {
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    std::vector<Pst::NodeRef> messages;
    (*ndb)->ForEachNode([&](const Pst::NodeRef& ref) {
        if (Pst::TypeOfNid(ref.nid) == Pst::NidType::NormalMessage && ref.data != 0) messages.push_back(ref);
        return true;
    });
    EXPECT_GT(messages.size(), index);
    Pst::BTrees trees(bytes, (*ndb)->header());
    auto block = trees.FindBlock(messages[index].data, messages[index].nid);
    EXPECT_TRUE(static_cast<bool>(block));
    for (uint64_t i = block->ib + 16; i < block->ib + 48 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return target;
}

struct WalkResult {
    std::vector<std::string> items;
    std::vector<std::string> warnings;
    int errors = 0;
};

WalkResult ScanFile(const std::string& path) {
    WalkResult result;
    RecordingProgress progress;
    GetImportParams().progress = &progress;
    auto opened = OpenThroughProfile(path);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    RecordingHandler folders;
    MailboxScanner scanner;
    scanner.ScanFolder(1, opened->session, opened->store, root, nullptr, folders);
    RecordingHandler items;
    scanner.Scan(opened->session, opened->store, items, folders.folders);
    GetImportParams().progress = nullptr;
    result.items = items.items;
    result.warnings = progress.warnings;
    result.errors = scanner.ErrorCount();
    return result;
}

// A shared real-world file and a pstgen fixture, each with one message of
// the middle of its walk damaged.
struct DamageCase {
    const char* file;
    size_t message;
};
const DamageCase kDamageCases[] = {
    {TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst", 3},
    {TALVEX_FIXTURE_DIR "/conversion_mail.pst", 4},
};

TEST(DamagedFile, ADamagedMessageCostsOnlyThatItem) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().errorThreshold = 0;
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.file);
        WalkResult clean = ScanFile(c.file);
        ASSERT_GT(clean.items.size(), 5u);
        EXPECT_EQ(clean.errors, 0);

        WalkResult damaged = ScanFile(DamageMessage(c.file, config.Dir() + "/damaged.pst", c.message));
        EXPECT_EQ(damaged.errors, 1);
        ASSERT_EQ(damaged.warnings.size(), 1u);
        EXPECT_EQ(damaged.warnings[0].rfind("Failed to open message error(", 0), 0u) << damaged.warnings[0];
        EXPECT_EQ(damaged.items.size() + 1, clean.items.size());
        std::multiset<std::string> left(clean.items.begin(), clean.items.end());
        for (const auto& item : damaged.items) {
            auto it = left.find(item);
            ASSERT_NE(it, left.end()) << item;
            left.erase(it);
        }
        EXPECT_EQ(left.size(), 1u);
    }
}

}  // namespace
}  // namespace Talvex::MAPI
