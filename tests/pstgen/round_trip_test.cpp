// Every property a pstgen fixture describes — on folders' items, their
// recipients, attachments and embedded messages, at any depth — read back
// unchanged by our reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/pst/pst.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/describe.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
namespace M = Platform::Mapi;
using namespace Testing;

// The tag a value is stored under: ANSI files keep text as 8-bit strings.
uint32_t StoredTag(uint32_t tag, bool ansi) {
    // Keeps the upper 16 bits and swaps only the type. In an ANSI file, a PT_UNICODE tag comes
    // back with the same upper half and PT_STRING8, and PT_MV_UNICODE comes back as PT_MV_STRING8.
    // Every other tag, and every tag in a non-ANSI file, is returned unchanged.
    uint32_t type = M::PROP_TYPE(tag);
    if (ansi && type == M::PT_UNICODE) return (tag & 0xFFFF0000u) | M::PT_STRING8;
    if (ansi && type == M::PT_MV_UNICODE) return (tag & 0xFFFF0000u) | M::PT_MV_STRING8;
    return tag;
}

// Empty when `got` holds what `want` describes, else why not.
std::string Compare(const M::PropValue& want, const Pst::PropValue& got) {
    // The described tag's type picks which member of the read value to compare. The returned text
    // only feeds the failure output.
    switch (M::PROP_TYPE(want.tag)) {
    case M::PT_UNICODE:
    // Read text is cut to 80 characters in the failure message.
    case M::PT_STRING8: return got.str == want.s ? "" : "text '" + got.str.substr(0, 80) + "'";
    case M::PT_BINARY:
    case M::PT_CLSID: return got.bytes == want.s ? "" : "bytes differ";
    case M::PT_SHORT:
    case M::PT_LONG:
    case M::PT_I8:
    case M::PT_SYSTIME:
    case M::PT_CURRENCY:
    // Every integer-like type, booleans and times included, is compared through the single i
    // member.
    case M::PT_BOOLEAN: return got.i == want.i ? "" : "integer " + std::to_string(got.i);
    case M::PT_DOUBLE:
    case M::PT_APPTIME: return got.d == want.d ? "" : "number " + std::to_string(got.d);
    case M::PT_FLOAT:
        // Both sides are narrowed to float, so a stored float still matches its described double.
        return static_cast<float>(got.d) == static_cast<float>(want.d) ? "" : "number " + std::to_string(got.d);
    case M::PT_MV_UNICODE:
    case M::PT_MV_STRING8: return got.mvStr == want.mvs ? "" : "strings differ";
    case M::PT_MV_BINARY: return got.mvBytes == want.mvs ? "" : "binaries differ";
    case M::PT_MV_LONG:
    case M::PT_MV_SYSTIME: return got.mvInt == want.mvi ? "" : "integers differ";
    // An unlisted type always fails, so a fixture that uses one needs a new case here.
    default: return "type not compared";
    }
}

// A fixture as described, or rewritten in the other format or encryption.
struct Variant {
    std::string fixture;
    const char* as;  // "described", "ansi", "cyclic", "ost4k"
};

class RoundTrip : public ::testing::TestWithParam<Variant> {
protected:
    // Each described property must be readable by id, carry the tag the file format stores and
    // equal the description. The first missing property ends the check of this map.
    void CheckProps(const M::PropMap& want, const Pst::PropertyContext& got) {
        for (const auto& [id, v] : want) {
            if (M::PROP_TYPE(v.tag) == M::PT_OBJECT) continue;  // checked through the attachment's object
            auto read = got.Get(static_cast<uint16_t>(id));
            ASSERT_TRUE(read.ok()) << std::hex << v.tag << " missing";
            EXPECT_EQ(read->tag, StoredTag(v.tag, ansi_)) << std::hex << v.tag;
            EXPECT_EQ(Compare(v, *read), "") << std::hex << v.tag;
            ++checked_;
        }
    }

    void CheckMessage(const M::MessageData& want, const Pst::Message& got) {
        CheckProps(want.props, got.Properties());
        auto rcpt = got.RecipientTable();
        ASSERT_TRUE(rcpt.ok());
        // An absent recipient table counts as zero rows, which must then match an empty
        // description.
        size_t rows = rcpt->has_value() ? (*rcpt)->RowCount() : 0;
        ASSERT_EQ(rows, want.recipients.size());
        for (size_t r = 0; r < rows; ++r) {
            for (const auto& [id, v] : want.recipients[r]) {
                // Cells are looked up by full tag, so an ANSI file needs the 8-bit string tag.
                auto cell = (*rcpt)->Cell(r, StoredTag(v.tag, ansi_));
                ASSERT_TRUE(cell.ok() && cell->has_value()) << "recipient " << r << " " << std::hex << v.tag;
                EXPECT_EQ(Compare(v, **cell), "") << "recipient " << r << " " << std::hex << v.tag;
                ++checked_;
            }
        }
        auto atts = got.AttachmentTable();
        ASSERT_TRUE(atts.ok());
        ASSERT_EQ(atts->has_value() ? (*atts)->RowCount() : 0, want.attachments.size());
        for (size_t k = 0; k < want.attachments.size(); ++k) {
            const M::AttachmentData& a = want.attachments[k];
            // Table row k is paired with the k-th described attachment, so the writer must keep
            // attachment order.
            auto att = got.OpenAttachment(*(**atts).RowId(k));
            ASSERT_TRUE(att.ok()) << att.error().ToString();
            CheckProps(a.props, att->Properties());
            auto object = a.props.find(M::PROP_ID(M::PR_ATTACH_DATA_OBJ));
            if (a.embedded) {
                auto inner = att->OpenEmbeddedMessage();
                ASSERT_TRUE(inner.ok()) << inner.error().ToString();
                CheckMessage(*a.embedded, *inner);
            } else if (object != a.props.end() && M::PROP_TYPE(object->second.tag) == M::PT_OBJECT) {
                auto data = att->OpenObjectData();
                ASSERT_TRUE(data.ok());
                EXPECT_TRUE(ReadAll(*data) == object->second.s);
                ++checked_;
            }
        }
    }

    // Compares messages, then subfolders, by position. Each subfolder's own properties are checked
    // before recursing into it; the folder passed in from the test gets no property check.
    void CheckFolder(const Described& d, M::Nid nid, const Pst::Store& store, const Pst::Folder& folder) {
        const M::FolderData& want = *d.store.Folders().at(nid);
        SCOPED_TRACE(folder.DisplayName());
        auto ids = folder.MessageIds();
        ASSERT_TRUE(ids.ok());
        ASSERT_EQ(ids->size(), want.messages.size());
        for (size_t i = 0; i < ids->size(); ++i) {
            auto m = store.OpenMessage((*ids)[i]);
            ASSERT_TRUE(m.ok());
            CheckMessage(*d.store.Messages().at(want.messages[i]), *m);
        }
        auto subs = folder.SubfolderIds();
        ASSERT_TRUE(subs.ok());
        ASSERT_EQ(subs->size(), want.subfolders.size());
        for (size_t i = 0; i < subs->size(); ++i) {
            auto child = store.OpenFolder((*subs)[i]);
            ASSERT_TRUE(child.ok());
            CheckProps(d.store.Folders().at(want.subfolders[i])->props, child->Properties());
            CheckFolder(d, want.subfolders[i], store, *child);
        }
    }

    // Set from the options the checked file was written with, before any comparison runs.
    bool ansi_ = false;
    // Counts every compared property, recipient cell and object across the whole test.
    size_t checked_ = 0;
};

TEST_P(RoundTrip, OurReaderReadsEveryDescribedProperty) {
    const Variant& v = GetParam();
    Described d = Describe(ReadFile(fs::path(TALVEX_SOURCE_DIR "/tests/fixtures") / (v.fixture + ".json")),
                           TALVEX_SOURCE_DIR "/tests/fixtures");
    std::string path = TALVEX_FIXTURE_DIR "/" + v.fixture + ".pst";
    TempDir dir;
    // "ansi" only sets ansi, "ost4k" sets 4K pages and clears ansi, and "cyclic" changes only the
    // encryption.
    if (std::string(v.as) != "described") {
        WriteOptions options = d.options;
        if (std::string(v.as) == "ansi") options.ansi = true;
        else if (std::string(v.as) == "ost4k") options.fourK = true, options.ansi = false;
        else options.crypt = Crypt::Cyclic;
        path = (dir.path / "variant.pst").string();
        std::string error;
        ASSERT_TRUE(WritePst(d.store, path, options, error)) << error;
        // Stored so that ansi_ follows the file actually written, not the fixture's own options.
        d.options = options;
    }
    ansi_ = d.options.ansi;
    auto store = Pst::Store::Open(path);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    CheckFolder(d, d.store.IpmSubtree(), *store, *store->IpmSubtree());
    // Requires more than 50 compared values, so a fixture that reads back nearly empty fails.
    EXPECT_GT(checked_, 50u);
}

std::vector<Variant> Variants() {
    std::vector<Variant> out;
    for (const auto& f : PstgenFixtures())
        for (const char* as : {"described", "ansi", "cyclic", "ost4k"}) out.push_back({f, as});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& i) { return i.param.fixture + "_" + i.param.as; });

}  // namespace
}  // namespace Talvex::PstGen
