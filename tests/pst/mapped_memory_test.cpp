// A mapped PST's pages must not pile up in the process while a walk reads
// many small blocks that lie far apart: each fault maps the neighbouring
// pages too, so the pages resident in the mapping, not the bytes read, are
// what the reader must bound.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/pst/pst.h"
#include "tests/pst/pst_builder.h"
#include "tests/support/temp_dir.h"

namespace Talvex::PstTest {
namespace {

// Resident size in KB of this process's mapping of `path`.
size_t ResidentKbOf(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inMapping = false;
    size_t kb = 0;
    while (std::getline(smaps, line)) {
        // A mapping's first line starts with its address range, "from-to".
        const bool header = line.find('-') < line.find(' ');
        if (header)
            inMapping = line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        else if (inMapping && line.rfind("Rss:", 0) == 0) kb += std::stoul(line.substr(4));
    }
    return kb;
}

TEST(MappedFile, SmallReadsFarApartKeepItsPagesBounded) {
    // 400 messages, each followed in the file by a 64 KB attachment: reading
    // the messages' subjects touches one small block every 64 KB or so.
    std::vector<SimpleMessage> messages;
    for (int i = 0; i < 400; ++i)
        messages.push_back({"IPM.Note", Utf16("Subject " + std::to_string(i)), "a.bin", Bytes(65536, uint8_t(i))});
    TestSupport::TempDir dir;
    const Bytes file = BuildSimpleStore(messages, BuildOptions{});
    const std::string path = dir.Write("spread.pst", std::string(file.begin(), file.end()));
    ASSERT_GT(file.size(), 400u * 65536);

    Pst::OpenOptions options;
    options.residentBytes = 1u << 20;
    auto store = Pst::Store::Open(path, options);
    ASSERT_TRUE(store) << store.error().ToString();
    auto top = store->IpmSubtree();
    ASSERT_TRUE(top);
    auto inbox = store->OpenFolder((*top->SubfolderIds())[0]);
    ASSERT_TRUE(inbox);
    auto ids = inbox->MessageIds();
    ASSERT_TRUE(ids && ids->size() == messages.size());
    size_t most = 0;
    for (size_t i = 0; i < ids->size(); ++i) {
        auto m = store->OpenMessage((*ids)[i]);
        ASSERT_TRUE(m) << m.error().ToString();
        ASSERT_EQ(m->Properties().String(0x0037), "Subject " + std::to_string(i));
        most = std::max(most, ResidentKbOf(path));
    }
    // The limit, plus what the reads before the next drop may map: the page
    // cache can hold the file in folios of up to 2 MB, which a fault maps
    // whole. Unbounded, the walk maps the whole file (26 MB).
    EXPECT_LE(most, 1024u + 2 * 2048u) << "of a " << file.size() / 1024 << " KB file";
}

}  // namespace
}  // namespace Talvex::PstTest
