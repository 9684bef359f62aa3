// Every pstgen fixture, read by pffexport and readpst, shows the folders,
// item counts, subjects, bodies and attachment bytes its description holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/pstgen/test_util.h"
#include "tools/pstgen/describe.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
namespace M = Platform::Mapi;
using namespace Testing;

// Looks the property up by its id only, so the type half of the tag does not matter. Returns the s
// member, or an empty string when the map lacks the property.
std::string Prop(const M::PropMap& props, uint32_t tag) {
    auto it = props.find(M::PROP_ID(tag));
    return it == props.end() ? std::string() : it->second.s;
}

// True for an empty string. The readpst checks below search only for subjects and bodies that pass
// this test, byte for byte.
bool Ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Item directories of a pffexport folder ("Message00001", "Appointment00002", ...), by number.
std::map<int, fs::path> ItemDirs(const fs::path& folder) {
    // regex_match needs a full match: letters, then exactly five digits. So "Message00012" maps to
    // 12, while "Attachments" and "Message12" are ignored.
    static const std::regex kItem("[A-Za-z]+([0-9]{5})");
    std::map<int, fs::path> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::smatch m;
        std::string name = e.path().filename().string();
        // Two directories with the same number but different prefixes fall on one key; whichever
        // comes later in directory order wins.
        if (std::regex_match(name, m, kItem)) out[std::stoi(m[1])] = e.path();
    }
    return out;
}

// Concatenates every .txt file directly inside dir, in directory order. Callers only search the
// result, so the order does not matter.
std::string TextFiles(const fs::path& dir) {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".txt") all += ReadFile(e.path());
    }
    return all;
}

// Messages readpst -S wrote into a folder directory (files named 1, 2, ...);
// it makes no directory for a folder without them.
int ReadpstItems(const fs::path& folder) {
    // A missing directory counts as zero items, as the comment above expects for folders without
    // messages.
    if (!fs::is_directory(folder)) return 0;
    return static_cast<int>(
        std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& e) {
            std::string n = e.path().filename().string();
            // Only regular files with all-digit names count. Attachment files such as
            // "3-data.bin", which sit beside item 3, are left out.
            return e.is_regular_file() && n.find_first_not_of("0123456789") == std::string::npos;
        }));
}

// A fixture as described, or rewritten as a 4K-page OST.
struct Variant {
    std::string fixture;
    bool ost4k = false;
};

class ReadersAgree : public ::testing::TestWithParam<Variant> {
protected:
    // Builds the described store from the fixture's JSON and points pst_ at the prebuilt file. For
    // the ost4k variant it writes the store anew into dir_ and points pst_ there instead. A failed
    // write ends the test before the test body runs.
    void SetUp() override {
        std::string json = ReadFile(fs::path(TALVEX_SOURCE_DIR "/tests/fixtures") / (GetParam().fixture + ".json"));
        described_ = Describe(json, TALVEX_SOURCE_DIR "/tests/fixtures");
        pst_ = TALVEX_FIXTURE_DIR "/" + GetParam().fixture + ".pst";
        if (GetParam().ost4k) {
            WriteOptions options = described_.options;
            options.fourK = true;
            // ANSI is cleared so the rewrite is a Unicode 4K file, whatever the fixture's own
            // options ask for.
            options.ansi = false;
            pst_ = (dir_.path / "variant.ost").string();
            std::string error;
            ASSERT_TRUE(WritePst(described_.store, pst_, options, error)) << error;
        }
    }

    // One item and, recursively, its embedded messages against its pffexport directory.
    void CheckPffItem(const M::MessageData& m, const fs::path& dir) {
        SCOPED_TRACE(dir.string());
        std::string subject = Prop(m.props, M::PR_SUBJECT_W);
        if (!subject.empty()) {
            // The subject must appear in one of the item's text files as a whole value, with a tab
            // before it and a newline after it.
            EXPECT_NE(TextFiles(dir).find("\t" + subject + "\n"), std::string::npos) << subject;
        }
        std::string cls = Prop(m.props, M::PR_MESSAGE_CLASS_W);
        std::string body = Prop(m.props, M::PR_BODY_W);
        // This is a prefix test, so "IPM.Note.SMIME" also counts. For such items the exported
        // Message.txt must equal the body exactly.
        if (cls.rfind("IPM.Note", 0) == 0 && !body.empty()) {
            EXPECT_TRUE(ReadFile(dir / "Message.txt") == body);
        }
        for (size_t k = 0; k < m.attachments.size(); ++k) {
            const M::AttachmentData& a = m.attachments[k];
            if (a.embedded) {
                char name[32];
                // k counts every attachment, embedded or not. So an embedded third attachment is
                // looked for in "Attachment00003".
                std::snprintf(name, sizeof name, "Attachment%05zu", k + 1);
                auto inner = ItemDirs(dir / "Attachments" / name);
                ASSERT_EQ(inner.size(), 1u) << name;
                CheckPffItem(*a.embedded, inner.begin()->second);
                continue;
            }
            std::string file = Prop(a.props, M::PR_ATTACH_LONG_FILENAME_W);
            if (file.empty()) continue;
            // The file name starts with the attachment's 1-based position. For example, data.bin
            // as the second attachment is "2_data.bin".
            EXPECT_TRUE(ReadFile(dir / "Attachments" / (std::to_string(k + 1) + "_" + file)) ==
                        Prop(a.props, M::PR_ATTACH_DATA_BIN))
                << file;
        }
    }

    TempDir dir_;
    Described described_;
    std::string pst_;
};

TEST_P(ReadersAgree, PffexportAndReadpstFindTheDescribedItems) {
    TempDir dir;
    // pffexport appends ".export" to the target name, hence the x.export path below. The PST path
    // is single-quoted for the shell.
    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir.path / "x").string() + " '" + pst_ + "'"), 0);
    fs::create_directory(dir.path / "rp");
    ASSERT_EQ(Shell("readpst -S -D -j0 -q -o " + (dir.path / "rp").string() + " '" + pst_ + "'"), 0);
    const auto& store = described_.store;
    fs::path pffTop = dir.path / "x.export" / "Top of Personal Folders";
    fs::path readpstTop = dir.path / "rp" / store.DisplayName();

    size_t itemsChecked = 0;
    // A std::function, so the lambda can call itself for subfolders. rel is the folder's path
    // below both export roots.
    std::function<void(M::Nid, const fs::path&)> walk = [&](M::Nid nid, const fs::path& rel) {
        const M::FolderData& f = *store.Folders().at(nid);
        SCOPED_TRACE(rel.string());
        auto items = ItemDirs(pffTop / rel);
        EXPECT_EQ(items.size(), f.messages.size());
        int written = 0;  // readpst leaves out tasks and distribution lists
        for (size_t i = 0; i < f.messages.size(); ++i) {
            const M::MessageData& m = *store.Messages().at(f.messages[i]);
            // Message i must exist as item number i+1, so pffexport's numbering has to follow the
            // folder's message order.
            ASSERT_TRUE(items.count(static_cast<int>(i + 1))) << i;
            CheckPffItem(m, items[static_cast<int>(i + 1)]);
            ++itemsChecked;
            std::string cls = Prop(m.props, M::PR_MESSAGE_CLASS_W);
            if (cls == "IPM.Task" || cls == "IPM.DistList") continue;
            // Incremented before use, so readpst's numbers count only the items it writes. After a
            // skipped task, the next mail takes the task's number.
            fs::path file = readpstTop / rel / std::to_string(++written);
            ASSERT_TRUE(fs::exists(file)) << file;
            if (cls.rfind("IPM.Note", 0) != 0) continue;
            std::string mail = ReadFile(file), subject = Prop(m.props, M::PR_SUBJECT_W),
                        body = Prop(m.props, M::PR_BODY_W);
            if (Ascii(subject) && !subject.empty()) {
                EXPECT_NE(mail.find("Subject: " + subject + "\n"), std::string::npos);
            }
            if (Ascii(body) && !body.empty()) {
                EXPECT_NE(mail.find(body), std::string::npos);
            }
            for (const auto& a : m.attachments) {
                std::string name = Prop(a.props, M::PR_ATTACH_LONG_FILENAME_W);
                if (a.embedded || name.empty()) continue;
                // Attachment files are expected beside the item as "<item number>-<filename>",
                // e.g. "2-data.bin".
                EXPECT_TRUE(ReadFile(readpstTop / rel / (std::to_string(written) + "-" + name)) ==
                            Prop(a.props, M::PR_ATTACH_DATA_BIN))
                    << name;
            }
        }
        // Equality also rules out readpst writing items beyond the described ones.
        EXPECT_EQ(ReadpstItems(readpstTop / rel), written);
        for (M::Nid sub : f.subfolders) {
            const auto& child = *store.Folders().at(sub);
            walk(sub, rel / Prop(child.props, M::PR_DISPLAY_NAME_W));
        }
    };
    // The walk starts at the IPM subtree's children. Each child must also exist as a directory
    // under pffexport's top folder.
    for (M::Nid sub : store.Folders().at(store.IpmSubtree())->subfolders) {
        std::string name = Prop(store.Folders().at(sub)->props, M::PR_DISPLAY_NAME_W);
        EXPECT_TRUE(fs::is_directory(pffTop / name)) << name;
        walk(sub, name);
    }
    // Keeps a fixture without messages from passing with nothing checked.
    EXPECT_GT(itemsChecked, 0u);
}

// Each fixture runs twice: once as prebuilt, once rewritten with 4K pages.
std::vector<Variant> Variants() {
    std::vector<Variant> out;
    for (const auto& f : PstgenFixtures())
        for (bool ost4k : {false, true}) out.push_back({f, ost4k});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadersAgree, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& i) {
                             return i.param.fixture + (i.param.ost4k ? "_ost4k" : "");
                         });

}  // namespace
}  // namespace Talvex::PstGen
