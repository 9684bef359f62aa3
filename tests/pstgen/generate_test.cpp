// Generated corpora: deterministic for a seed, complete when read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/pst/pst.h"
#include "tests/pstgen/test_util.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

// Runs pstgen in generate mode and checks that the output depends only on the arguments and that
// every generated item can be read back. Determinism is tested by comparing whole files byte for
// byte. Completeness is tested by counting messages through the project's reader and item
// directories in pffexport's export.
const std::string kPstgen = TALVEX_BINARY_DIR "/bin/pstgen";

// Runs the generator into dir/name. A nonzero exit is recorded as a non-fatal failure tagged with
// the arguments, and the path is returned either way.
std::string Generate(const fs::path& dir, const std::string& name, const std::string& args) {
    std::string out = (dir / name).string();
    EXPECT_EQ(Shell(kPstgen + " --generate " + args + " -o " + out), 0) << args;
    return out;
}

// Messages below `folder`, counted through the hierarchy.
size_t CountMessages(const Pst::Store& store, Pst::Nid folder) {
    // Recursive: adds the folder's own message count to the counts of all its subfolders. A folder
    // whose lists can't be read records a failure and counts 0.
    auto f = store.OpenFolder(folder);
    EXPECT_TRUE(f.ok());
    auto messages = f->MessageIds();
    auto children = f->SubfolderIds();
    EXPECT_TRUE(messages.ok() && children.ok());
    if (!messages.ok() || !children.ok()) return 0;
    size_t n = messages->size();
    for (Pst::Nid child : *children) n += CountMessages(store, child);
    return n;
}

TEST(GenerateTest, SameSeedSameFileOtherSeedOtherFile) {
    TempDir dir;
    auto a = Generate(dir.path, "a.pst", "--messages 150 --seed 7 --size-profile mixed");
    auto b = Generate(dir.path, "b.pst", "--messages 150 --seed 7 --size-profile mixed");
    auto c = Generate(dir.path, "c.pst", "--messages 150 --seed 8 --size-profile mixed");
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    // Changing only the seed must change at least one byte of the file.
    EXPECT_NE(ReadFile(a), ReadFile(c));
}

TEST(GenerateTest, EveryGeneratedItemIsReadBack) {
    struct Case {
        const char* args;
        size_t messages;
    };
    // The zero-message case checks that an empty corpus still opens and exports, with nothing
    // counted on either side.
    const Case cases[] = {
        {"--messages 600 --seed 3 --size-profile mail", 600},
        {"--messages 200 --seed 4 --size-profile mixed --encryption high", 200},
        {"--messages 0 --seed 1 --size-profile mail --encryption none", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto pst = Generate(dir.path, "g.pst", c.args);
        auto store = Pst::Store::Open(pst);
        ASSERT_TRUE(store.ok()) << c.args << ": " << store.error().ToString();
        EXPECT_EQ(CountMessages(*store, store->IpmSubtree()->nid()), c.messages) << c.args;
        ASSERT_EQ(Shell("pffexport -m all -t " + (dir.path / "x").string() + " " + pst), 0) << c.args;
        // pffexport names item folders Message00001, Contact00001, Task00001.
        size_t exported = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.path / "x.export")) {
            std::string name = e.path().filename().string();
            bool item = name.starts_with("Message0") || name.starts_with("Contact0") || name.starts_with("Task0");
            // Item directories whose grandparent is named Attachments belong to embedded items and
            // are not counted; the bool adds 1 or 0.
            exported += item && e.path().parent_path().parent_path().filename() != "Attachments";
        }
        EXPECT_EQ(exported, c.messages) << c.args;
    }
}

TEST(GenerateTest, BadArgumentsAreRefusedWithoutOutput) {
    TempDir dir;
    std::string out = (dir.path / "x.pst").string();
    // The last argument set combines generate and describe modes, which must also be refused
    // without output.
    for (const char* args : {"--generate --messages -5", "--generate --messages many", "--generate --size-profile huge",
                             "--generate --encryption rot13", "--generate --describe f.json"}) {
        EXPECT_NE(Shell(kPstgen + " " + args + " -o " + out), 0) << args;
        EXPECT_FALSE(fs::exists(out)) << args;
    }
}

}  // namespace
}  // namespace Talvex::PstGen
