// File variants no sample file has (ANSI, 4K pages with and without
// compression, cyclic encryption), built by tests/pst/pst_builder, and a real
// file re-encrypted with the cyclic cipher.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/crypt.h"
#include "tests/pst/pst_builder.h"
#include "tests/pst/test_util.h"

namespace Talvex::PstTest {
namespace {

using namespace Talvex::Pst;

// One case of the table: the test name, the format and encryption the builder is asked for, and
// the compress flag passed to it.
struct Variant {
    const char* name;
    FileFormat format;
    CryptMethod crypt;
    bool compress;
};

class FileVariant : public ::testing::TestWithParam<Variant> {};

// Fixed filler bytes that wrap modulo 256; with seed 3 they start 3, 10, 17. The i/251 term adds
// one more every 251 bytes, so the sequence does not repeat every 256.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

TEST_P(FileVariant, ReadsFoldersMessagesRecipientsAndAttachments) {
    const Variant& v = GetParam();
    BuildOptions o{v.format, v.crypt, v.compress, 0};
    const bool ansi = v.format == FileFormat::Ansi;
    // Enough messages for two-level node and block B-trees in every variant,
    // and attachments large enough for a data tree of several blocks.
    std::vector<SimpleMessage> msgs;
    // Messages alternate classes by parity, so even indexes are contacts. Every tenth one gets an
    // attachment: message 0 one of 20000 bytes, the others 100 plus their index, so message 10
    // carries 110 bytes.
    for (int i = 0; i < 140; ++i) {
        SimpleMessage m;
        m.messageClass = i % 2 ? "IPM.Note" : "IPM.Contact";
        std::string subject = "Subject " + std::to_string(i);
        // ANSI files get the subject as narrow bytes through Str and the others as UTF-16, yet
        // both must read back as the same text below.
        m.subject = ansi ? Str(subject) : Utf16(subject);
        if (i % 10 == 0) {
            m.attachmentName = "file" + std::to_string(i) + ".bin";
            m.attachmentData = Pattern(i == 0 ? 20000 : 100 + i, uint8_t(i));
        }
        msgs.push_back(std::move(m));
    }
    Bytes file = BuildSimpleStore(msgs, o);
    auto ndb = Ndb::OpenMemory(file);
    ASSERT_TRUE(ndb) << ndb.error().ToString();
    // The header must report the very format and encryption that were asked for; a readable file
    // is not enough.
    EXPECT_EQ((*ndb)->header().format, v.format);
    EXPECT_EQ((*ndb)->header().crypt, v.crypt);
    auto store = Store::FromNdb(*ndb);
    ASSERT_TRUE(store) << store.error().ToString();
    auto top = store->IpmSubtree();
    ASSERT_TRUE(top) << top.error().ToString();
    EXPECT_EQ(top->DisplayName(), "Top of Personal Folders");
    auto sub = top->SubfolderIds();
    // The built store must hold exactly one folder, the Inbox, under the top folder.
    ASSERT_TRUE(sub && sub->size() == 1);
    auto inbox = store->OpenFolder((*sub)[0]);
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->DisplayName(), "Inbox");
    auto ids = inbox->MessageIds();
    ASSERT_TRUE(ids) << ids.error().ToString();
    ASSERT_EQ(ids->size(), msgs.size());
    // The Inbox must list its messages in build order, since ids[i] is checked against msgs[i].
    for (size_t i = 0; i < ids->size(); ++i) {
        auto m = store->OpenMessage((*ids)[i]);
        ASSERT_TRUE(m) << m.error().ToString();
        EXPECT_EQ(m->Properties().String(0x0037), "Subject " + std::to_string(i));
        EXPECT_EQ(m->Properties().String(0x001A), msgs[i].messageClass);
        // Every message, in every variant, must carry this same integer under this tag.
        EXPECT_EQ(m->Properties().Integer(0x0039), std::optional<int64_t>(0x01D1EC0A2C3F5A00ll));
        auto rt = m->RecipientTable();
        ASSERT_TRUE(rt && *rt);
        ASSERT_EQ((*rt)->RowCount(), 1u);
        // The address cell is asked for with the string type matching the format: String8 for
        // ANSI, String otherwise.
        auto email = (*rt)->Cell(0, MakeTag(0x3003, ansi ? PropType::String8 : PropType::String));
        ASSERT_TRUE(email && *email);
        EXPECT_EQ((*email)->str, "ann@example.com");
        auto at = m->AttachmentTable();
        ASSERT_TRUE(at);
        // A message built without an attachment must have no attachment table at all: the Result
        // succeeds but holds nothing.
        if (msgs[i].attachmentName.empty()) {
            EXPECT_FALSE(*at);
            continue;
        }
        ASSERT_TRUE(*at);
        auto att = m->OpenAttachment(*(*at)->RowId(0));
        ASSERT_TRUE(att) << att.error().ToString();
        EXPECT_EQ(att->Properties().String(0x3704), msgs[i].attachmentName);
        auto data = att->OpenData();
        ASSERT_TRUE(data) << data.error().ToString();
        // The data is read whole into a buffer of its reported size. Both the count returned and
        // the bytes must match what was built.
        Bytes got(data->Size());
        ASSERT_EQ(data->Read(0, got).value(), got.size());
        EXPECT_EQ(got, msgs[i].attachmentData);
    }
}

INSTANTIATE_TEST_SUITE_P(All, FileVariant,
                         ::testing::Values(Variant{"AnsiPermute", FileFormat::Ansi, CryptMethod::Permute, false},
                                           Variant{"AnsiCyclic", FileFormat::Ansi, CryptMethod::Cyclic, false},
                                           Variant{"UnicodePlain", FileFormat::Unicode, CryptMethod::None, false},
                                           Variant{"UnicodeCyclic", FileFormat::Unicode, CryptMethod::Cyclic, false},
                                           Variant{"FourKPermute", FileFormat::Unicode4K, CryptMethod::Permute, false},
                                           Variant{"FourKCompressed", FileFormat::Unicode4K, CryptMethod::None, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiStrings, ConvertFromTheMessageCodePageAndKeepTheRawBytes) {
    // "Привет" in Windows-1251; the message says its code page is 1251.
    const Bytes cyrillic{0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};
    BuildOptions o{FileFormat::Ansi, CryptMethod::Permute, false, 0};
    SimpleMessage m{"IPM.Note", cyrillic, "", {}};
    auto ndb = Ndb::OpenBuffer(BuildSimpleStore({m}, o, 1251));
    ASSERT_TRUE(ndb) << ndb.error().ToString();
    auto store = Store::FromNdb(*ndb);
    ASSERT_TRUE(store);
    auto msg = store->OpenMessage(0x200004);
    ASSERT_TRUE(msg) << msg.error().ToString();
    auto subject = msg->Properties().Get(0x0037);
    ASSERT_TRUE(subject);
    // The property keeps its String8 type after conversion. str holds the converted text, while
    // bytes holds the six stored bytes unchanged.
    EXPECT_EQ(subject->Type(), PropType::String8);
    EXPECT_EQ(subject->str, "Привет");
    EXPECT_EQ(subject->bytes, std::string(cyrillic.begin(), cyrillic.end()));
}

// Every property type, stored inline, in the heap and in a subnode.
TEST(PropertyTypes, DecodeFromEveryStorage) {
    BuildOptions o{FileFormat::Unicode, CryptMethod::Permute, false, 0};
    // The multi-string value is laid out by hand: a count of 2, then offsets 12 and 18. 4 + 2 × 4
    // = 12 bytes come before the first string, and "abc" in UTF-16 takes 6 bytes more.
    Bytes mvStrings = Le(2, 4);  // count, offsets, then the items
    for (uint64_t x : {12, 18}) {
        Bytes off = Le(x, 4);
        mvStrings.insert(mvStrings.end(), off.begin(), off.end());
    }
    for (auto s : {Utf16("abc"), Utf16("xy")}) mvStrings.insert(mvStrings.end(), s.begin(), s.end());
    Bytes mvInts = Le(7, 4);
    Bytes minus = Le(uint32_t(-5), 4);
    mvInts.insert(mvInts.end(), minus.begin(), minus.end());
    double pi = 3.25;
    Bytes dbl(8);
    std::memcpy(dbl.data(), &pi, 8);
    Bytes guid{0x28, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    // 30000 bytes, more than the 20000 load limit passed to All below. All must return it unloaded
    // with only its size, and Get must load it in full.
    Bytes big = Pattern(30000, 3);
    // Negative numbers are stored as two's-complement bit patterns. Int16 0xFFFE must read back as
    // -2, and the Int32 from uint32_t(-70000) as -70000, so the reader has to sign-extend.
    std::vector<BProp> props{
        {0x1001, PropType::Int16, Le(0xFFFE, 2)},
        {0x1002, PropType::Int32, Le(uint32_t(-70000), 4)},
        {0x1003, PropType::Boolean, Le(1, 1)},
        {0x1004, PropType::Float64, dbl},
        {0x1005, PropType::Int64, Le(0x123456789ABCull, 8)},
        {0x1006, PropType::Time, Le(0x01D1EC0A2C3F5A00ull, 8)},
        {0x1007, PropType::Guid, guid},
        {0x1008, PropType::String, Utf16("hello")},
        {0x1009, PropType::Binary, {}},
        {0x100A, PropType::MultiString, mvStrings},
        {0x100B, PropType::MultiInt32, mvInts},
        {0x100C, PropType::Binary, big, true},
        {0x100D, PropType::ErrorCode, Le(0x8004010F, 4)},
    };
    auto ndb = Ndb::OpenBuffer(BuildPst({PropertyNode(0x21, 0, props, o)}, o));
    ASSERT_TRUE(ndb) << ndb.error().ToString();
    auto node = (*ndb)->OpenNode(0x21);
    ASSERT_TRUE(node);
    auto pc = PropertyContext::Open(*node);
    ASSERT_TRUE(pc) << pc.error().ToString();
    std::vector<Error> errors;
    // All must return every property without an error, and all[i] is checked against props[i], so
    // the order given must be kept.
    auto all = pc->All(20000, &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(all.size(), props.size());
    EXPECT_EQ(all[0].i, -2);
    EXPECT_EQ(all[1].i, -70000);
    EXPECT_EQ(all[2].i, 1);
    EXPECT_EQ(all[3].d, 3.25);
    EXPECT_EQ(all[4].i, 0x123456789ABCll);
    EXPECT_EQ(all[5].i, 0x01D1EC0A2C3F5A00ll);
    EXPECT_EQ(all[6].ToDisplayString(), "{00020328-0000-0000-C000-000000000046}");
    EXPECT_EQ(all[7].str, "hello");
    EXPECT_EQ(all[8].bytes, "");
    EXPECT_EQ(all[9].mvStr, (std::vector<std::string>{"abc", "xy"}));
    EXPECT_EQ(all[10].mvInt, (std::vector<int64_t>{7, -5}));
    EXPECT_TRUE(all[11].notLoaded);  // over the load limit given
    EXPECT_EQ(all[11].size, 30000u);
    EXPECT_EQ(all[12].ToDisplayString(), "0x8004010F");
    auto loaded = pc->Get(0x100C);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bytes, std::string(big.begin(), big.end()));
}

TEST(TableRows, SpreadOverSeveralBlocksOfASubnode) {
    for (FileFormat f : {FileFormat::Ansi, FileFormat::Unicode}) {
        BuildOptions o{f, CryptMethod::Permute, false, 1000};
        BTable t;
        t.tags = {MakeTag(0x0E08, PropType::Int32), MakeTag(0x0037, PropType::String),
                  MakeTag(0x0057, PropType::Boolean)};
        t.rowsInSubnode = true;
        // Row ids step by 32 from 0x200004, so row 150 has id 0x200004 + 4800, which FindRow must
        // map back to index 150. Rows 0, 3, 6 and so on have no subject, so Cell must succeed with
        // an empty optional for them.
        for (uint32_t i = 0; i < 200; ++i)
            t.rows.push_back(
                {0x200004 + 32 * i,
                 {Le(i * 3, 4), i % 3 ? std::optional<Bytes>(Utf16("s" + std::to_string(i))) : std::nullopt,
                  Le(i % 2, 1)}});
        auto ndb = Ndb::OpenBuffer(BuildPst({TableNode(0x12E, t, o)}, o));
        ASSERT_TRUE(ndb) << ndb.error().ToString();
        auto tc = TableContext::Open(*(*ndb)->OpenNode(0x12E));
        ASSERT_TRUE(tc) << tc.error().ToString();
        ASSERT_EQ(tc->RowCount(), 200u);
        for (size_t r = 0; r < 200; ++r) {
            EXPECT_EQ(tc->RowId(r).value(), 0x200004 + 32 * r);
            auto size = tc->Cell(r, MakeTag(0x0E08, PropType::Int32));
            ASSERT_TRUE(size && *size);
            EXPECT_EQ((*size)->i, int64_t(r * 3));
            auto subject = tc->Cell(r, MakeTag(0x0037, PropType::String));
            ASSERT_TRUE(subject);
            EXPECT_EQ(subject->has_value(), r % 3 != 0);
            if (*subject) {
                EXPECT_EQ((*subject)->str, "s" + std::to_string(r));
            }
        }
        EXPECT_EQ(tc->FindRow(0x200004 + 32 * 150).value(), 150u);
        // An id that no row carries must make FindRow fail.
        EXPECT_FALSE(tc->FindRow(0x7));
    }
}

// A real file re-encrypted with the cyclic cipher reads exactly as before.
TEST(CyclicEncryption, RealFileReencryptedReadsTheSame) {
    Bytes file = ReadFile(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    ASSERT_FALSE(file.empty());
    auto original = Ndb::OpenMemory(file);
    ASSERT_TRUE(original);
    const std::string before = DumpStore(*Store::FromNdb(*original));

    Bytes cyclic = file;
    size_t blocks = 0;
    // Each non-internal block of the sample is permute-decoded, encrypted with the cyclic cipher
    // keyed by the low 32 bits of its block id, and given a recomputed CRC. Internal blocks are
    // left as they are.
    ForEachBlock(file, [&](const BlockInfo& b) {
        if (IsInternalBid(b.bid)) return;
        uint8_t* p = &cyclic[b.ib];
        PermuteDecode(p, b.storedSize);
        CyclicCrypt(p, b.storedSize, uint32_t(b.bid));
        FixBlockCrc(cyclic, b.ib, b.storedSize, FileFormat::Unicode);
        ++blocks;
    });
    // More than 100 blocks must have been re-encrypted, so the comparison below covers real data.
    ASSERT_GT(blocks, 100u);
    // The header byte at offset 513 is set to the cyclic method's value and the header CRC is
    // recomputed. The open below must then report Cyclic.
    cyclic[513] = uint8_t(CryptMethod::Cyclic);
    FixHeaderCrc(cyclic, FileFormat::Unicode);
    auto reencrypted = Ndb::OpenMemory(cyclic);
    ASSERT_TRUE(reencrypted) << reencrypted.error().ToString();
    EXPECT_EQ((*reencrypted)->header().crypt, CryptMethod::Cyclic);
    const std::string after = DumpStore(*Store::FromNdb(*reencrypted));
    // No FAILED line, a dump over 100000 characters and equality with the first dump together show
    // that every object reads the same after re-encryption.
    EXPECT_EQ(after.find("FAILED"), std::string::npos);
    EXPECT_GT(after.size(), 100000u);
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace Talvex::PstTest
