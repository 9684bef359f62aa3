// Real stored header blocks (the transport headers of the messages in the
// shared PST files, exported by pffexport) parse without loss, and read the
// same as Python's email package reads them: field names and unfolded
// values, dates and addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/internal/charset.h"
#include "mime/mimepp.h"

namespace Talvex::Mime {
namespace {

namespace fs = std::filesystem;

// Runs cmd through the shell and collects all of its standard output in 64 KiB reads. If popen
// fails, it returns an empty string. A nonzero exit status records a failed expectation but still
// returns the output.
std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    return out;
}

// Binary mode keeps line endings byte for byte, which the round-trip comparison of AsString() with
// the file text needs.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class StoredHeaders : public ::testing::Test {
protected:
    // Skips when the tools are missing. Otherwise it exports each .pst into its own folder named
    // by its stem and copies every InternetHeaders.txt found into dir_. The "; true" keeps the
    // exit status at 0, so a failed pffexport does not fail RunCommand's expectation.
    void SetUp() override {
        if (!fs::exists("/usr/bin/pffexport") || !fs::exists("/usr/bin/python3"))
            GTEST_SKIP() << "pff-tools or python3 missing";
        // The process id keeps concurrent runs apart.
        dir_ = fs::temp_directory_path() / ("mime_stored_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "export");
        for (const auto& pst : fs::directory_iterator(TALVEX_TESTDATA_DIR "/pst")) {
            if (pst.path().extension() != ".pst") continue;
            RunCommand("cd '" + (dir_ / "export").string() + "' && pffexport -q -t '" + pst.path().stem().string() +
                       "' '" + pst.path().string() + "' >/dev/null 2>&1; true");
        }
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "export"))
            if (e.path().filename() == "InternetHeaders.txt") {
                char name[32];
                // Names are numbered by discovery order. Three-digit padding keeps lexical order
                // equal to that number up to 999 blocks.
                std::snprintf(name, sizeof name, "h%03zu.txt", blocks_.size());
                blocks_.push_back(dir_ / name);
                fs::copy_file(e.path(), blocks_.back());
            }
        std::sort(blocks_.begin(), blocks_.end());
    }
    void TearDown() override {
        // dir_ stays empty when SetUp skipped before setting it.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path dir_;
    std::vector<fs::path> blocks_;
};

TEST_F(StoredHeaders, ParseLikePythonAndAssembleBack) {
    ASSERT_GE(blocks_.size(), 10u) << "the shared PST files hold transport headers";
    std::string cmd = "/usr/bin/python3 " TALVEX_SOURCE_DIR "/tests/mime/header_fields.py";
    std::string ours;
    size_t dates = 0, addresses = 0;
    for (const auto& path : blocks_) {
        // Paths are appended in the same order the blocks are processed, so the script's output
        // lines up with `ours` line for line.
        cmd += " '" + path.string() + "'";
        const std::string text = ReadFile(path);
        Message m;
        m.FromString(text);
        m.Parse();
        m.Assemble();
        EXPECT_EQ(m.AsString(), text) << path;
        ours += "file=" + path.filename().string() + "\n";
        Headers& h = m.GetHeaders();
        for (size_t i = 0; i < h.FieldCount(); ++i) {
            Field& f = h.FieldAt(i);
            ASSERT_FALSE(f.IsGarbage()) << f.AsString();
            ours += "field=" + f.Name() + "\t" + f.Value().AsString() + "\n";
            // A date= line is written only when the value is a DateTime and the field is named
            // Date, ignoring case.
            if (auto* date = dynamic_cast<DateTime*>(&f.Value()); date != nullptr && EqualsNoCase(f.Name(), "date")) {
                EXPECT_TRUE(date->IsParsed()) << f.AsString();
                ours += "date=" + std::to_string(date->UnixTime()) + "\n";
                ++dates;
            }
            if (EqualsNoCase(f.Name(), "from") || EqualsNoCase(f.Name(), "to") || EqualsNoCase(f.Name(), "cc")) {
                // Assumes that From, To and Cc values are always AddressList, and that each entry
                // is a Mailbox.
                auto& list = static_cast<AddressList&>(f.Value());
                EXPECT_TRUE(list.IsParsed()) << f.AsString();
                for (size_t k = 0; k < list.Count(); ++k) {
                    const auto& box = static_cast<const Mailbox&>(list.At(k));
                    ours += "addr=" + ToLower(f.Name()) + "\t" + box.FullName() + "\t" + box.AddrSpec() + "\n";
                    ++addresses;
                }
            }
        }
    }
    EXPECT_GT(dates, 0u);
    EXPECT_GT(addresses, 0u);
    // The whole transcript (file=, field=, date= and addr= lines for all blocks) is compared once
    // with the script's output.
    EXPECT_EQ(ours, RunCommand(cmd));
}

}  // namespace
}  // namespace Talvex::Mime
