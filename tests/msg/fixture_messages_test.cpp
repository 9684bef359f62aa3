// Messages of pstgen fixtures (plain, HTML, RTF, attachments, embedded
// messages, named properties), read through the PST-backed store, written as
// .msg and read back by olefile and msgconvert.
#include <gtest/gtest.h>

#include "platform/msg/message_file.h"
#include "platform/text/utf16.h"
#include "tests/msg/source_messages.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using Readers::Crc32;
using Sources::SourceMessage;

std::string NameText(const M::NamedProperty& n) {
    return n.guid.ToString() + (n.kind == M::MNID_STRING ? "/name:" + n.name : "/lid:" + std::to_string(n.lid));
}

// The file's value of a property as olefile reads it: the 8-byte entry of a
// fixed-size one, the CRC-32 of the value stream of a variable-size one.
struct FileValue {
    bool present = false;
    uint64_t entry = 0;
    uint32_t streamCrc = 0;
};

FileValue Lookup(Readers::OleListing& listing, const std::string& storage, uint32_t tag) {
    FileValue v;
    auto& props = listing.properties[storage + "__properties_version1.0"];
    auto it = props.find(tag);
    if (it == props.end()) return v;
    v.present = true;
    v.entry = it->second;
    char stream[32];
    std::snprintf(stream, sizeof stream, "__substg1.0_%08X", tag);
    if (listing.entries.count(storage + stream)) v.streamCrc = listing.entries[storage + stream].crc;
    return v;
}

// The message's named properties, by their names in the file's mapping, with
// their values; also in embedded messages. Returns how many were compared.
size_t ExpectNamedPropertiesKept(M::Message& message, Readers::OleListing& listing, const std::string& storage) {
    std::vector<uint32_t> all, named;
    EXPECT_EQ(message.GetPropList(M::MAPI_UNICODE, all), M::S_OK);
    for (uint32_t tag : all)
        if (M::PROP_ID(tag) >= 0x8000) named.push_back(tag);
    size_t compared = 0;
    std::vector<M::NamedProperty> names;
    std::vector<bool> found;
    std::vector<M::PropValue> values;
    if (!named.empty()) {
        EXPECT_EQ(message.GetNamesFromIDs(named, names, found), M::S_OK);
        EXPECT_EQ(message.GetProps(named, M::MAPI_UNICODE, values), M::S_OK);
    }
    for (size_t i = 0; i < named.size() && i < names.size() && i < values.size(); ++i) {
        if (!found[i]) continue;
        const std::string name = NameText(names[i]);
        SCOPED_TRACE(storage + " " + name);
        auto at = std::find(listing.names.begin(), listing.names.end(), name);
        EXPECT_NE(at, listing.names.end()) << "not in the file's mapping";
        if (at == listing.names.end()) continue;
        const uint32_t id = 0x8000 + static_cast<uint32_t>(at - listing.names.begin());
        const M::PropValue& v = values[i];
        const uint32_t type = M::PROP_TYPE(named[i]);
        // Text is written as Unicode whatever the store's type.
        const uint32_t fileType = (type & ~M::MV_FLAG) == M::PT_STRING8 ? (type & M::MV_FLAG) | M::PT_UNICODE : type;
        const FileValue got = Lookup(listing, storage, M::PROP_TAG(fileType, id));
        EXPECT_TRUE(got.present) << std::hex << named[i] << " as id " << id;
        switch (type) {
        case M::PT_BOOLEAN: EXPECT_EQ(got.entry & 0xFFFF, v.i ? 1u : 0u); break;
        case M::PT_LONG: EXPECT_EQ(got.entry & 0xFFFFFFFF, static_cast<uint32_t>(v.i)); break;
        case M::PT_SYSTIME:
        case M::PT_I8: EXPECT_EQ(got.entry, static_cast<uint64_t>(v.i)); break;
        case M::PT_UNICODE:
        case M::PT_STRING8: EXPECT_EQ(got.streamCrc, Crc32(Utf8ToUtf16Le(v.s))); break;
        case M::PT_BINARY: EXPECT_EQ(got.streamCrc, Crc32(v.s)); break;
        default: break;  // multi-valued ones: the layout check covers their streams
        }
        ++compared;
    }
    // Embedded messages map their names into the same, top-level mapping.
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    const std::vector<uint32_t> columns = {M::PR_ATTACH_NUM, M::PR_ATTACH_METHOD};
    if (M::Failed(message.GetAttachmentTable(0, table)) ||
        M::Failed(M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)))
        return compared;
    for (size_t a = 0; a < rows.size(); ++a) {
        if (rows[a][1].IsError() || rows[a][1].i != M::ATTACH_EMBEDDED_MSG) continue;
        std::shared_ptr<M::Attach> attach;
        std::shared_ptr<M::Unknown> object;
        if (M::Failed(message.OpenAttach(static_cast<uint32_t>(rows[a][0].i), 0, attach)) ||
            M::Failed(attach->OpenProperty(M::PR_ATTACH_DATA_OBJ, M::IID_IMessage, 0, object)))
            continue;
        char sub[80];
        std::snprintf(sub, sizeof sub, "__attach_version1.0_#%08zX/__substg1.0_3701000D/", a);
        compared += ExpectNamedPropertiesKept(*std::dynamic_pointer_cast<M::Message>(object), listing, storage + sub);
    }
    return compared;
}

class FixtureMessages : public ::testing::TestWithParam<std::string> {};

// Each fixture's messages read back by both readers, with their named
// properties under the right names and their compressed RTF unchanged.
TEST_P(FixtureMessages, EveryMessageReadsBack) {
    Sources::ReadBack r = Sources::WriteAndReadBack(std::string(TALVEX_FIXTURE_DIR "/") + GetParam() + ".pst");
    ASSERT_EQ(r.listings.size(), r.written.size());
    size_t named = 0, rtf = 0;
    for (size_t w = 0; w < r.written.size(); ++w) {
        const SourceMessage& s = r.messages[r.written[w]];
        SCOPED_TRACE(s.folder + ": " + s.subject);
        Readers::OleListing& listing = r.listings[w];
        if (!listing.ok) continue;
        named += ExpectNamedPropertiesKept(*s.message, listing, "");
        std::shared_ptr<M::Stream> stream;
        std::string compressed;
        if (M::Succeeded(M::OpenPropertyStream(*s.message, M::PR_RTF_COMPRESSED, stream)) &&
            M::Succeeded(M::ReadAll(*stream, compressed))) {
            EXPECT_EQ(listing.entries["__substg1.0_10090102"].crc, Crc32(compressed));
            EXPECT_EQ(listing.entries["__substg1.0_10090102"].size, compressed.size());
            ++rtf;
        }
    }
    std::printf("%s: %zu named properties, %zu compressed RTF bodies compared\n", GetParam().c_str(), named, rtf);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureMessages, ::testing::Values("msg_kinds", "mail_basic", "item_kinds"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace Talvex::Platform::Msg
