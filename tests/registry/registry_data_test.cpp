/*
 * Tests RegistryData, the in-memory form of .reg text. Parse turns text into keys and typed
 * values, or fails with an error that starts with the line number. The Get and Find readers look
 * values up by key path and value name, the Set, Create and Delete calls change the data, and
 * Serialize writes text back. Parsing is checked on hand-written input, on deletion lines and on
 * corrupt text. Writing is checked against exact expected output and by parsing its own output
 * again.
 */
#include "platform/registry/registry_data.h"

#include <gtest/gtest.h>

namespace Talvex::Registry {
namespace {

constexpr const char* kTalvex = "HKEY_CURRENT_USER\\Software\\Talvex";
constexpr const char* kMigration = "HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration";

TEST(RegistryData, ReadsWhatAnAdministratorWrites) {
    // The input mixes CRLF line ends, a comment, spaces around '=', the default value "@", a
    // hex(b) value and a hex value continued onto the next line by a trailing backslash.
    const char* text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; tuning\r\n"
        "[HKEY_CURRENT_USER\\Software\\Talvex]\r\n"
        "\"ErrorThreshold\"=dword:00000000\r\n"
        "\"MaxAttachSizeMB\" = dword:14\r\n"
        "@=\"default value\"\r\n"
        "\"Big\"=hex(b):00,01,00,00,00,00,00,00\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\r\n"
        "\"HostName\"=\"mail.example.com\"\r\n"
        "\"Quoted\"=\"say \\\"hi\\\" C:\\\\dir\"\r\n";
    std::string error;
    auto d = RegistryData::Parse(text, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->GetDword(kTalvex, "ErrorThreshold"), 0u);
    // Dword digits are hex, so 14 reads as 20; fewer than eight digits are accepted.
    EXPECT_EQ(d->GetDword(kTalvex, "MaxAttachSizeMB"), 20u);
    EXPECT_EQ(d->GetString(kTalvex, ""), "default value");
    ASSERT_NE(d->Find(kTalvex, "Big"), nullptr);
    // The hex(b) bytes are little-endian: 00,01 followed by six zeros is 0x0100, which is 256.
    EXPECT_EQ(d->Find(kTalvex, "Big")->number, 256u);
    ASSERT_NE(d->Find(kTalvex, "blob"), nullptr);
    // The continued line is joined with its leading spaces dropped, and a value of a type without
    // a getter keeps its text in raw.
    EXPECT_EQ(d->Find(kTalvex, "blob")->raw, "hex:01,02,03,04");
    EXPECT_EQ(d->GetString(kMigration, "HostName"), "mail.example.com");
    // Inside quotes, a backslash-quote yields a quote and a double backslash yields one backslash.
    EXPECT_EQ(d->GetString(kMigration, "Quoted"), "say \"hi\" C:\\dir");
    // Names compare without regard to case; a value of another type is not read.
    EXPECT_EQ(d->GetDword("hkey_current_user\\SOFTWARE\\talvex", "errorthreshold"), 0u);
    EXPECT_EQ(d->GetString(kTalvex, "ErrorThreshold"), std::nullopt);
    EXPECT_EQ(d->GetDword(kMigration, "HostName"), std::nullopt);
    EXPECT_EQ(d->GetDword(kTalvex, "Missing"), std::nullopt);
    EXPECT_FALSE(d->HasKey("HKEY_CURRENT_USER\\Software\\Other"));

    // What it writes back reads the same.
    auto again = RegistryData::Parse(d->Serialize());
    ASSERT_TRUE(again);
    // The test compares one serialization with another rather than with the input, because
    // Serialize writes LF line ends where the input had CRLF.
    EXPECT_EQ(again->Serialize(), d->Serialize());
}

TEST(RegistryData, WritesRegSyntax) {
    RegistryData d;
    // SetDword writes eight hex digits, padded with zeros.
    d.SetDword(kTalvex, "ErrorThreshold", 3);
    d.SetString(kMigration, "HostName", "a\"b\\c");
    d.SetDword(kMigration, "Port", 0xFFFFFFFFu);
    d.SetString(kMigration, "port", "replaced");  // same value, any case, any type
    // Setting "port" replaces the dword "Port" in place: the stored name keeps its first spelling
    // and its type becomes string. Every key header follows a blank line.
    EXPECT_EQ(d.Serialize(),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_CURRENT_USER\\Software\\Talvex]\n"
              "\"ErrorThreshold\"=dword:00000003\n"
              "\n[HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\n"
              "\"HostName\"=\"a\\\"b\\\\c\"\n"
              "\"Port\"=\"replaced\"\n");
    EXPECT_TRUE(d.CreateKey("HKEY_CURRENT_USER\\Software\\New"));
    // CreateKey returns false when the key already exists under any case.
    EXPECT_FALSE(d.CreateKey("HKEY_CURRENT_USER\\software\\new"));
}

TEST(RegistryData, DeleteKeyRemovesTheKeyWithItsValuesAndNothingElse) {
    RegistryData d;
    d.SetDword(kTalvex, "ErrorThreshold", 3);
    d.SetString(kMigration, "HostName", "mail.example.com");
    EXPECT_TRUE(d.DeleteKey("hkey_current_user\\software\\talvex\\pstmigration"));  // any case
    EXPECT_FALSE(d.HasKey(kMigration));
    EXPECT_FALSE(d.GetString(kMigration, "HostName").has_value());
    // Deleting the subkey leaves its parent key and the parent's values as they were.
    EXPECT_EQ(d.GetDword(kTalvex, "ErrorThreshold"), 3u);
    // A second delete finds nothing and returns false.
    EXPECT_FALSE(d.DeleteKey(kMigration));
}

TEST(RegistryData, Utf8WithOrWithoutByteOrderMark) {
    // The UTF-8 byte-order mark is skipped, and non-ASCII bytes inside a string pass through
    // unchanged.
    for (std::string mark : {"", "\xEF\xBB\xBF"}) {
        auto d = RegistryData::Parse(mark +
                                     "[HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\n"
                                     "\"HostName\"=\"m\xC3\xA4il.example.com\"\n");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetString(kMigration, "HostName"), "m\xC3\xA4il.example.com");
    }
}

TEST(RegistryData, DeletionLinesRemoveKeysAndValues) {
    auto d = RegistryData::Parse(
        "[HKEY_CURRENT_USER\\Software\\Talvex]\n\"A\"=dword:1\n\"B\"=dword:2\n\"A\"=-\n"
        "[HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\n\"Port\"=dword:50\n"
        "[-HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetDword(kTalvex, "A"), std::nullopt);
    EXPECT_EQ(d->GetDword(kTalvex, "B"), 2u);
    EXPECT_FALSE(d->HasKey(kMigration));
}

TEST(RegistryData, CorruptTextIsRefusedWithTheLine) {
    // Each text must be refused with an error that begins with the given line. Nine hex digits
    // overflow a dword, hex(b) needs eight bytes, and the editor header is refused after a key.
    // The two std::string cases pass an explicit length because their literals contain NUL bytes.
    struct {
        std::string text;
        const char* where;
    } cases[] = {
        {"\"Orphan\"=dword:1\n", "line 1"},
        {"[K]\n\"V\"=dword:xyz\n", "line 2"},
        {"[K]\n\"V\"=dword:123456789\n", "line 2"},
        {"[K]\n\"V\"=\"unterminated\n", "line 2"},
        {"[K]\n\"V\"=\"a\" trailing\n", "line 2"},
        {"[K]\n\"V\" dword:1\n", "line 2"},
        {"[K]\n\"V\"=hex(b):01,02\n", "line 2"},
        {"[K]\njust words\n", "line 2"},
        {"[K\n", "line 1"},
        {"[K]\n\"V\"=nonsense\n", "line 2"},
        {"[K]\nWindows Registry Editor Version 5.00\n", "line 2"},
        {std::string("[K]\n\"V\"=\"a\0b\"\n", 14), "line 2"},
        {std::string("\xFF\xFE[\0K\0]\0\n\0", 10), "line 1"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(RegistryData::Parse(c.text, &error)) << c.text;
        // rfind(where, 0) == 0 checks that the error begins with where.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
    }
    // Empty text, and text holding only blank lines and comments, parse successfully.
    EXPECT_TRUE(RegistryData::Parse(""));
    EXPECT_TRUE(RegistryData::Parse("\n; only a comment\n\n"));
}

}  // namespace
}  // namespace Talvex::Registry
