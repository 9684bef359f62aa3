/*
 * Checks the message catalogs at three levels. The first is the messages_<lang>.properties files
 * in the source tree, against one another and against the copies embedded in the build. The second
 * is the mapping from locale names and environment variables to Windows language ids. The third is
 * what MessageCatalog and Format return once a language is loaded. English is the reference: every
 * translation needs all its keys and the same printf conversions in the same order. The
 * LanguageEnv fixture clears LC_ALL, LC_MESSAGES and LANG before each test, then restores them and
 * empties the loaded catalog afterwards, because both are process-wide state.
 */
#include "core/catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/embedded_catalogs.h"
#include "core/format.h"
#include "core/internal/catalog_parser.h"
#include "core/language.h"

namespace Talvex {
namespace {

namespace fs = std::filesystem;

const fs::path kLocaleDir = fs::path(TALVEX_SOURCE_DIR) / "core" / "locale";

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> CatalogFiles() {
    std::map<std::string, std::string> files;  // language -> bytes
    for (const auto& e : fs::directory_iterator(kLocaleDir)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("messages_") && e.path().extension() == ".properties")
            files[name.substr(9, name.size() - 9 - 11)] = ReadFile(e.path());
    }
    return files;
}

// The printf conversions of a text, in order ("%%" is not a conversion).
std::vector<std::string> Placeholders(const std::string& text) {
    // "%%" is matched too, so it is consumed before its second '%' can start a conversion. For
    // example, "100%%s" yields no conversion rather than "%s". Flags, width, precision and length
    // forms such as I64 and w are part of the match, so "%5ld" and "%ld" count as different.
    static const std::regex conv(
        R"(%(%|[-+ #0]*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|I64|I32|z|w|L)?[diouxXcsSZfFeEgGpn]))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conv); it != std::sregex_iterator(); ++it)
        if (it->str() != "%%") out.push_back(it->str());
    return out;
}

TEST(CatalogFiles, EveryTranslationHasTheEnglishKeysAndPlaceholders) {
    auto files = CatalogFiles();
    ASSERT_TRUE(files.count("en"));
    CatalogEntries english = ParseCatalog(files["en"]);
    // The size floor guards against an English file that parses to almost nothing, which would let
    // every translation pass.
    ASSERT_GT(english.size(), 200u);
    for (const auto& [lang, bytes] : files) {
        SCOPED_TRACE("messages_" + lang + ".properties");
        CatalogEntries entries = ParseCatalog(bytes);
        for (const auto& [key, text] : english) {
            auto it = entries.find(key);
            if (it == entries.end()) {
                ADD_FAILURE() << "missing key " << key;
                continue;
            }
            // Whole lists are compared, so a translation that swaps the order of %s and %d fails
            // as well as one that drops a conversion.
            EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << key << " = " << it->second;
        }
        for (const auto& [key, text] : entries) EXPECT_TRUE(english.count(key)) << "extra key " << key;
    }
}

TEST(CatalogFiles, AreAsciiWithLineFeedEnds) {
    // A raw non-ASCII byte would be sign-extended into a wrong character.
    for (const auto& [lang, bytes] : CatalogFiles()) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            // ASSERT stops at the first offending byte of a file and reports its offset, instead
            // of one failure per byte.
            ASSERT_TRUE(b < 0x80 && b != '\r') << "messages_" << lang << ".properties byte " << i;
        }
        EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << lang;
    }
}

TEST(CatalogFiles, AllAreEmbeddedByteForByte) {
    auto files = CatalogFiles();
    // Equal counts, together with every embedded language being found among the files, means the
    // two sets match as long as no embedded language appears twice.
    ASSERT_EQ(EmbeddedCatalogs().size(), files.size());
    for (const EmbeddedCatalog& c : EmbeddedCatalogs()) {
        auto it = files.find(std::string(c.language));
        ASSERT_NE(it, files.end()) << c.language;
        EXPECT_EQ(c.bytes, it->second) << c.language;
    }
}

TEST(Language, LocaleNamesMapToWindowsLanguageIds) {
    struct {
        const char* locale;
        int id;
    } cases[] = {{"de_DE.UTF-8", 1031},
                 {"de", 1031},
                 {"es_ES.UTF-8", 3082},
                 {"es_MX", 3082},
                 {"fr_CA.UTF-8", 1036},
                 {"it_IT@euro", 1040},
                 {"ja_JP.eucJP", 1041},
                 {"en_GB.UTF-8", 0},
                 {"C", 0},
                 {"POSIX", 0},
                 {"", 0},
                 {"deu", 0},
                 {"C.UTF-8", 0}};
    // The cases show that only the language part before '_', '.' or '@' decides: de and fr_CA map
    // by language, and any Spanish region gives 3082. English, C, POSIX, the empty name and
    // three-letter codes give 0.
    for (const auto& c : cases) EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

class LanguageEnv : public ::testing::Test {
protected:
    // Saving an unset variable as nullopt, not as an empty string, keeps it distinct from an empty
    // one. The two behave differently for UserLanguageId, as the LC_ALL "" step shows.
    void SetUp() override {
        for (const char* n : kNames) {
            const char* v = getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(n);
        }
    }
    void TearDown() override {
        for (const auto& [n, v] : saved_) {
            if (v) setenv(n.c_str(), v->c_str(), 1);
            else unsetenv(n.c_str());
        }
        // Empties the process-wide catalog so a language loaded by one test does not leak into the
        // next.
        MessageCatalog::Set({});
    }
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LanguageEnv, FirstNonEmptyOfLcAllLcMessagesLangWins) {
    EXPECT_EQ(UserLanguageId(), 0);
    setenv("LANG", "it_IT.UTF-8", 1);
    EXPECT_EQ(UserLanguageId(), 1040);
    setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    EXPECT_EQ(UserLanguageId(), 1041);
    // An empty LC_ALL is skipped rather than winning, so the id stays at the 1041 that LC_MESSAGES
    // gives.
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(UserLanguageId(), 1041);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(UserLanguageId(), 1036);
}

TEST_F(LanguageEnv, LanguageWithoutCatalogGetsEnglish) {
    // 2057 has no catalog, so loading returns 0 and the English texts are used; en_GB from the
    // environment also maps to 0.
    EXPECT_EQ(MessageCatalog::LoadLanguage(2057), 0);
    EXPECT_EQ(MessageCatalog::Text("COMPLETION_PAGE_IDC_TITLE"), "Import Complete");
    setenv("LANG", "en_GB.UTF-8", 1);
    MessageCatalog::Load();
    EXPECT_EQ(MessageCatalog::Text("INFO_OVERALL_PROGRESS"), "Overall Progress: ");
}

TEST_F(LanguageEnv, EachEmbeddedTranslationLoadsForItsLanguage) {
    // An id whose catalog is not embedded must load as 0. One that is embedded must serve its own
    // file's text, which is parsed directly from the embedded bytes for comparison.
    for (int id : {1031, 1034, 3082, 1036, 1040, 1041}) {
        std::string_view name = CatalogNameForLanguage(id);
        bool present = false;
        for (const EmbeddedCatalog& c : EmbeddedCatalogs()) present = present || c.language == name;
        CatalogEntries own;
        for (const EmbeddedCatalog& c : EmbeddedCatalogs())
            if (c.language == name) own = ParseCatalog(c.bytes);
        EXPECT_EQ(MessageCatalog::LoadLanguage(id), present ? id : 0) << id;
        if (present) {
            EXPECT_EQ(MessageCatalog::Text("ERR_CONN_FAILED_INFO"), own["ERR_CONN_FAILED_INFO"]) << id;
        }
    }
}

TEST_F(LanguageEnv, UnknownKeyShowsItsName) {
    MessageCatalog::LoadLanguage(0);
    EXPECT_EQ(MessageCatalog::Text("NO_SUCH_KEY_ANYWHERE"), "NO_SUCH_KEY_ANYWHERE");
    EXPECT_EQ(MessageCatalog::Text("err_conn_failed_info"), "err_conn_failed_info") << "keys are case-sensitive";
    MessageCatalog::Set({});
    EXPECT_EQ(MessageCatalog::Text("ERR_CONN_FAILED_INFO"), "ERR_CONN_FAILED_INFO") << "an empty catalog shows names";
}

TEST_F(LanguageEnv, EnglishTextsAsTheyReachTheUser) {
    MessageCatalog::LoadLanguage(0);
    // The quota question shows the path between backslash-quote pairs.
    EXPECT_EQ(Format(MessageCatalog::Text("ERR_QUOTA_MSG"), "C:/a.pst", 10L, 20L),
              "Your mailbox quota may be reached if you import \\\"C:/a.pst\\\".\n\nMailbox Quota Left: "
              "        10 KB\n                 PST Size:         20 KB\n\nContinue with the import?");
    // The trailing blanks and the empty value survive loading exactly as the parser keeps them.
    EXPECT_EQ(MessageCatalog::Text("OPTIONS_PAGE_IDC_CHECK3"), "&Ignore previously imported items  ");
    EXPECT_EQ(MessageCatalog::Text("INTRO_PAGE_IDC_GUIDE"), "");
}

TEST_F(LanguageEnv, CatalogFormatsWithWrongArgumentsShowPlaceholders) {
    MessageCatalog::LoadLanguage(0);
    // The text takes two conversions. Arguments of the wrong type show as "<?>" and absent ones as
    // "<missing>", instead of reaching the conversion.
    EXPECT_EQ(Format(MessageCatalog::Text("ERR_CONN_FAILED_INFO"), 443, "mail.example.com"),
              "Connection to <?>:<?> failed.");
    EXPECT_EQ(Format(MessageCatalog::Text("ERR_CONN_FAILED_INFO")), "Connection to <missing>:<missing> failed.");
    // Every text of every catalog, as a bad translation could pair it with any arguments.
    for (const EmbeddedCatalog& c : EmbeddedCatalogs()) {
        for (const auto& [key, text] : ParseCatalog(c.bytes)) {
            // Each text is formatted with mismatched arguments, including a null char pointer, and
            // with none at all. With no arguments no raw "%s" may remain, and with arguments a
            // non-empty text must not come out empty.
            std::string a = Format(text, 1.5, 'x', -1, "s", static_cast<const char*>(nullptr));
            std::string b = Format(text);
            EXPECT_EQ(b.find("%s"), std::string::npos) << c.language << " " << key;
            EXPECT_FALSE(a.empty() && !text.empty()) << c.language << " " << key;
        }
    }
}

}  // namespace
}  // namespace Talvex
