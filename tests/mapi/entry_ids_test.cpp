/*
 * Checks the entry-ID helpers. One-off addresses are built and parsed back, and malformed one-offs
 * are refused by both the parser and OpenOneOff. SameEntryId decides identity for PST and one-off
 * IDs. A PST message ID gives its record key and node id back, and a store ID made from a path
 * yields that path again.
 */
#include "platform/mapi/entry_ids.h"

#include <gtest/gtest.h>

#include "platform/mapi/store_objects.h"

namespace Talvex::Platform::Mapi {
namespace {

// Turns each pair of hex digits into one byte; a trailing odd digit is dropped, since the loop
// needs two characters left.
std::string Hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(EntryIds, OneOffFormsRoundTrip) {
    struct Case {
        OneOffAddress a;
    };
    const OneOffAddress cases[] = {
        {"Saqib Razzaq", "SMTP", "saqib.razzaq@xp.local", true, 0x0001},
        {"J\u00fcrgen", "SMTP", "j@example.com", false, 0},
        {"", "EX", "/o=Org/cn=x", true, 0},
    };
    for (const auto& a : cases) {
        std::string eid = MakeOneOffEntryId(a);
        auto back = ParseOneOffEntryId(eid);
        ASSERT_TRUE(back) << a.displayName;
        EXPECT_EQ(back->displayName, a.displayName);
        EXPECT_EQ(back->addressType, a.addressType);
        EXPECT_EQ(back->emailAddress, a.emailAddress);
        EXPECT_EQ(back->unicode, a.unicode);
        // Byte 23 of the built ID is 0x80 exactly when the Unicode form was asked for.
        EXPECT_EQ(static_cast<unsigned char>(eid[23]) == 0x80, a.unicode);
    }
    // The 8-bit form as found in real files.
    std::string real =
        Hex("00000000812b1fa4bea310199d6e00dd010f540200000000") + std::string("Unknown\0UNKNOWN\0Unknown\0", 24);
    auto parsed = ParseOneOffEntryId(real);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->addressType, "UNKNOWN");
    // The search key joins address type and address with a colon, in upper case, and keeps a
    // trailing NUL: type UNKNOWN and address Unknown give UNKNOWN:UNKNOWN plus NUL.
    EXPECT_EQ(OneOffSearchKey(*parsed), std::string("UNKNOWN:UNKNOWN\0", 16));
}

TEST(EntryIds, MalformedOneOffsAreRejected) {
    std::string good = MakeOneOffEntryId({"A", "SMTP", "a@b", true, 0});
    const std::string cases[] = {
        good.substr(0, good.size() - 1),                   // last NUL cut
        good.substr(0, 24),                                // no strings
        Hex("00000000dca740c8c04210 1ab4b908002b2fe182"),  // another provider
        "",
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseOneOffEntryId(c));
        std::shared_ptr<MailUser> user;
        EXPECT_EQ(OpenOneOff(c, user), MAPI_E_INVALID_ENTRYID);
    }
}

TEST(EntryIds, IdentityOfEntryIds) {
    std::string key(16, 'k');
    std::string pst = MakePstEntryId(key, 0x8022);
    std::string flagged = pst;
    flagged[0] = 0x01;  // short-term flags do not change the object
    struct Case {
        std::string a, b;
        bool same;
    };
    // One-offs match when address type and address agree regardless of case, whatever the display
    // name or Unicode flag; strings that parse as no known ID still match when byte-identical.
    const Case cases[] = {
        {pst, pst, true},
        {pst, flagged, true},
        {pst, MakePstEntryId(key, 0x8042), false},
        {pst, MakePstEntryId(std::string(16, 'j'), 0x8022), false},
        {MakeOneOffEntryId({"A", "SMTP", "a@B.com", true, 0}),
         MakeOneOffEntryId({"Other", "smtp", "A@b.COM", false, 0}), true},
        {MakeOneOffEntryId({"A", "SMTP", "a@b.com", true, 0}), MakeOneOffEntryId({"A", "SMTP", "c@b.com", true, 0}),
         false},
        {"abc", "abc", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SameEntryId(c.a, c.b), c.same);
    uint32_t nid = 0;
    std::string k;
    ASSERT_TRUE(ParsePstEntryId(pst, k, nid));
    EXPECT_EQ(nid, 0x8022u);
    EXPECT_EQ(k, key);
    EXPECT_EQ(PathOfPstStoreEntryId(MakePstStoreEntryId("/tmp/a b.pst")), "/tmp/a b.pst");
    // A message ID is not a store ID, so no path comes out of it.
    EXPECT_FALSE(PathOfPstStoreEntryId(pst));
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
