// The named-property mapping storage of written .msg files, byte for byte,
// and how named properties of sub-objects share it.
#include "platform/msg/named_properties.h"

#include <gtest/gtest.h>

#include "platform/msg/message_file.h"
#include "platform/text/utf16.h"
#include "tests/msg/readers.h"
#include "tests/msg/sample_messages.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using Readers::Crc32;
using Readers::TempDir;

// Writes the low `bytes` bytes of v in little-endian order, e.g. Le(0x8580, 4) is 80 85 00 00.
std::string Le(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The CRC named properties are hashed with (initial value 0, no final
// inversion), from zlib's CRC-32 which starts at and ends with an inversion.
uint32_t NameHash(const std::string& name) {
    return Readers::Crc32Append(0xFFFFFFFF, Utf8ToUtf16Le(name).data(), Utf8ToUtf16Le(name).size()) ^ 0xFFFFFFFF;
}

// NameCrc takes UTF-16LE input and must agree with the zlib-based reference on short, long, empty
// and hyphenated names.
TEST(NameCrc, MatchesTheReflectedCrcWithoutInversions) {
    for (std::string name : {"", "a", "Keywords", "content-type", "x-custom-header-with-a-long-name"})
        EXPECT_EQ(NameCrc(Utf8ToUtf16Le(name)), NameHash(name)) << name;
}

// Gives the store four named properties and one id it cannot name. The properties are spread over
// the message, its attachment and the embedded message, so the test can check which mapping
// entries are written and where.
TEST(NamedProperties, MappingStorageAndSharedIdsAcrossSubObjects) {
    const M::Guid internetHeaders = M::Guid::Parse("{00020386-0000-0000-C000-000000000046}");
    auto backend = std::make_shared<M::MemoryStore>();
    backend->AddStandardFolders();
    const uint32_t reminder = backend->AddNamedProperty({M::PSETID_Common, M::MNID_ID, 0x8580, ""});
    const uint32_t keywords = backend->AddNamedProperty({M::PS_PUBLIC_STRINGS, M::MNID_STRING, 0, "Keywords"});
    const uint32_t custom = backend->AddNamedProperty({internetHeaders, M::MNID_STRING, 0, "x-custom"});
    const uint32_t attachFlag = backend->AddNamedProperty({M::PSETID_Common, M::MNID_ID, 0x85B0, ""});
    const uint32_t unnamed = 0xFFF0;  // an id the store has no name for

    Samples::SampleMessage inner;
    inner.subject = "inner";
    M::MessageData innerData = Samples::Build(inner);
    M::SetProp(innerData.props, M::Int(M::PROP_TAG(M::PT_LONG, reminder), 9));
    Samples::SampleMessage outer;
    outer.subject = "outer";
    Samples::SampleAttachment attached;
    attached.fileName = "inner";
    attached.embedded = std::make_shared<M::MessageData>(innerData);
    outer.attachments = {attached};
    M::MessageData data = Samples::Build(outer);
    M::SetProp(data.props, M::Int(M::PROP_TAG(M::PT_LONG, reminder), 7));
    M::SetProp(data.props, M::PropValue::MultiString(M::PROP_TAG(M::PT_MV_UNICODE, keywords), {"Red", "Gr\xC3\xBCn"}));
    M::SetProp(data.props, M::Text(M::PROP_TAG(M::PT_UNICODE, custom), "yes"));
    // A property in the named range with no name in the store must be left out of the file
    // entirely.
    M::SetProp(data.props, M::Int(M::PROP_TAG(M::PT_LONG, unnamed), 1));
    M::SetProp(data.attachments[0].props, M::Int(M::PROP_TAG(M::PT_BOOLEAN, attachFlag), 1));
    Samples::OpenedMessage opened = Samples::Open(std::move(data), backend);
    ASSERT_TRUE(opened.message);

    TempDir dir;
    const std::string path = dir.File("named.msg");
    std::string error;
    ASSERT_EQ(SaveMessageFile(*opened.message, path, &error), M::S_OK) << error;
    Readers::OleListing listing = Readers::ListWithOlefile(path);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.problems, "");

    // Index 0..3 in the order met: the message's names, then the attachment's;
    // the embedded message reuses index 0. GUID index 1 is PS_MAPI, 2
    // PS_PUBLIC_STRINGS, 3 on the GUID stream.
    struct Expected {
        // For string names this is the byte offset into the string stream. "Keywords" sits at 0,
        // and "x-custom" follows its 4-byte length and 16 bytes of UTF-16, at 20.
        uint32_t key;   // LID or string offset
        uint32_t hash;  // LID or name CRC
        // Holds the GUID index shifted left by one, with bit 0 set for string names.
        // PSETID_Common, first in the GUID stream, is index 3, so 3 << 1 = 6. The internet headers
        // GUID, second in the stream, gives (4 << 1) | 1 = 9.
        uint16_t kindAndGuid;
    };
    const Expected expected[] = {
        {0x8580, 0x8580, 3 << 1},
        {0, NameHash("Keywords"), (2 << 1) | 1},
        {4 + 16, NameHash("x-custom"), (4 << 1) | 1},
        {0x85B0, 0x85B0, 3 << 1},
    };
    // Each entry-stream record is 8 bytes: key, kindAndGuid, then the property index. Bucket
    // records hold the hash in place of the key and are grouped by (hash ^ kindAndGuid) % 0x1F.
    std::string entries;
    std::map<uint32_t, std::string> buckets;
    for (uint16_t i = 0; i < 4; ++i) {
        entries += Le(expected[i].key, 4) + Le(expected[i].kindAndGuid, 2) + Le(i, 2);
        buckets[(expected[i].hash ^ expected[i].kindAndGuid) % 0x1F] +=
            Le(expected[i].hash, 4) + Le(expected[i].kindAndGuid, 2) + Le(i, 2);
    }
    // Only GUIDs outside the fixed indexes 1 and 2 go into the GUID stream, in the order they were
    // first met.
    const std::string guids(reinterpret_cast<const char*>(M::PSETID_Common.bytes.data()), 16);
    // Each name is stored as a 4-byte byte length followed by its UTF-16LE units, with no
    // terminator; both names are 8 units, hence 16.
    const std::string strings = Le(16, 4) + Utf8ToUtf16Le("Keywords") + Le(16, 4) + Utf8ToUtf16Le("x-custom");
    const std::string storage = "__nameid_version1.0/";
    EXPECT_EQ(listing.entries[storage + "__substg1.0_00020102"].crc,
              Crc32(guids + std::string(reinterpret_cast<const char*>(internetHeaders.bytes.data()), 16)));
    EXPECT_EQ(listing.entries[storage + "__substg1.0_00030102"].crc, Crc32(entries));
    EXPECT_EQ(listing.entries[storage + "__substg1.0_00040102"].crc, Crc32(strings));
    size_t bucketStreams = 0;
    for (const auto& [name, e] : listing.entries)
        if (name.rfind(storage + "__substg1.0_10", 0) == 0) ++bucketStreams;
    EXPECT_EQ(bucketStreams, buckets.size());
    for (const auto& [bucket, bytes] : buckets) {
        char name[40];
        // Bucket b is stored as stream id 0x1000 + b, e.g. bucket 5 as "__substg1.0_10050102".
        std::snprintf(name, sizeof name, "__substg1.0_%04X0102", 0x1000 + bucket);
        EXPECT_EQ(listing.entries[storage + name].crc, Crc32(bytes)) << name;
    }

    auto& top = listing.properties["__properties_version1.0"];
    // Index i maps to property id 0x8000 + i. Index 0 is the PT_LONG reminder, written inline as
    // 7.
    EXPECT_EQ(top[0x80000003], 7u);
    EXPECT_EQ(top[0x8001101F], 8u) << "two 4-byte lengths";
    EXPECT_EQ(top[0x8002001F], 8u) << "three UTF-16 units and the NUL";
    EXPECT_EQ(top.count(M::PROP_TAG(M::PT_LONG, unnamed)), 0u);
    // Only the four mapped ids, 0x8000 to 0x8003, may appear among the top-level properties.
    for (const auto& [tag, value] : top) EXPECT_LT(M::PROP_ID(tag), 0x8004u) << std::hex << tag;
    // The lengths stream holds one 4-byte length per value, counting UTF-16 bytes with the NUL:
    // "Red" takes 3 * 2 + 2 = 8, and "Grün" 4 * 2 + 2 = 10.
    EXPECT_EQ(listing.entries["__substg1.0_8001101F"].crc, Crc32(Le(8, 4) + Le(10, 4)));
    EXPECT_EQ(listing.entries["__substg1.0_8001101F-00000000"].crc, Crc32(Utf8ToUtf16Le("Red") + std::string(2, '\0')));
    EXPECT_EQ(listing.entries["__substg1.0_8001101F-00000001"].crc,
              Crc32(Utf8ToUtf16Le("Gr\xC3\xBCn") + std::string(2, '\0')));
    // The attachment's flag, the fourth name met, gets index 3, giving tag 0x8003000B.
    EXPECT_EQ(listing.properties["__attach_version1.0_#00000000/__properties_version1.0"][0x8003000B], 1u);
    // The embedded message reuses index 0 for the reminder, with its own value 9, and has no
    // mapping storage of its own.
    EXPECT_EQ(
        listing.properties["__attach_version1.0_#00000000/__substg1.0_3701000D/__properties_version1.0"][0x80000003],
        9u);
    EXPECT_EQ(listing.entries.count("__attach_version1.0_#00000000/__substg1.0_3701000D/__nameid_version1.0"), 0u);
}

}  // namespace
}  // namespace Talvex::Platform::Msg
