// qvr-import against talvex-sim for contacts and distribution lists: every
// contact of every shared PST arrives with what two independent readers find
// in the same file (readpst -cv and pffexport -d, recorded beside this test in
// data/contacts by record-references.sh), and the pstgen fixtures show what
// the shared files lack: every attribute, the file-as rules, Exchange
// addresses through a real directory, pictures, list members of every kind,
// empty items, other scripts and code pages, refusals and damage.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "qvr_process.h"
#include "sim_setup.h"
#include "tests/directory/contoso_directory.h"
#include "tests/support/block_damage.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPstDir = TALVEX_TESTDATA_DIR "/pst";
const std::string kReferenceDir = TALVEX_SOURCE_DIR "/tests/e2e/data/contacts";
const std::string kFeatures = TALVEX_FIXTURE_DIR "/contacts_features.pst";

// A contact as the vCard a reader writes: values by property (with its
// type parameters), several values of one property sorted.
using Card = std::map<std::string, std::vector<std::string>>;

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

std::string Lf(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The reader's cards, with what it shows that the server has no attribute
// for taken out (each with its reason).
std::vector<Card> ReferenceCards(const std::string& vcfPath) {
    std::vector<Card> cards;
    std::ifstream in(vcfPath);
    std::string line;
    Card card;
    while (std::getline(in, line)) {
        if (line == "BEGIN:VCARD") {
            card.clear();
        } else if (line == "END:VCARD") {
            for (auto& [key, values] : card) std::sort(values.begin(), values.end());
            cards.push_back(card);
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            const std::string key = line.substr(0, colon);
            std::string value = Lf(Unescape(line.substr(colon + 1)));
            // FN is the file-as text, which the server gets as a rule number;
            // VERSION is the card's own.
            if (key == "FN" || key == "VERSION") continue;
            // The primary telephone number and the whole address text are no
            // attributes of the server's contact record.
            if (key == "TEL;TYPE=phone,pref" || key.rfind("LABEL", 0) == 0) continue;
            // Notes of only blanks and line breaks are not sent.
            if (key == "NOTE" && Blank(value)) continue;
            // readpst writes the stored UTC instant; the server gets its date.
            if (key == "BDAY") value = value.substr(0, 10);
            // An address without any part says nothing.
            if (key.rfind("ADR", 0) == 0 && value.find_first_not_of(';') == std::string::npos) continue;
            card[key].push_back(value);
        }
    }
    return cards;
}

// The same view of a contact the simulator stored.
Card CardOf(const json& attrs) {
    auto text = [&](const char* name) {
        return attrs.contains(name) ? attrs.at(name).get<std::string>() : std::string();
    };
    Card card;
    card["N"] = {text("lastName") + ";" + text("firstName") + ";" + text("middleName") + ";" + text("namePrefix") +
                 ";" + text("nameSuffix")};
    const std::pair<const char*, const char*> single[] = {
        {"email", "EMAIL"},
        {"email2", "EMAIL"},
        {"email3", "EMAIL"},
        {"birthday", "BDAY"},
        {"workPhone", "TEL;TYPE=work,voice"},
        {"homePhone", "TEL;TYPE=home,voice"},
        {"homePhone2", "TEL;TYPE=home,voice"},
        {"mobilePhone", "TEL;TYPE=cell,voice"},
        {"carPhone", "TEL;TYPE=car,voice"},
        {"workFax", "TEL;TYPE=work,fax"},
        {"homeFax", "TEL;TYPE=home,fax"},
        {"otherFax", "TEL;TYPE=fax,pref"},
        {"otherPhone", "TEL;TYPE=msg"},
        {"pager", "TEL;TYPE=pager"},
        {"jobTitle", "TITLE"},
        {"company", "ORG"},
    };
    for (const auto& [attribute, key] : single)
        if (attrs.contains(attribute)) card[key].push_back(attrs.at(attribute).get<std::string>());
    if (attrs.contains("notes")) card["NOTE"].push_back(Lf(attrs.at("notes").get<std::string>()));
    if (attrs.contains("workStreet") || attrs.contains("workCity") || attrs.contains("workPostalCode"))
        card["ADR;TYPE=work"].push_back(";;" + text("workStreet") + ";" + text("workCity") + ";" + text("workState") +
                                        ";" + text("workPostalCode") + ";" + text("workCountry"));
    for (auto& [key, values] : card) std::sort(values.begin(), values.end());
    return card;
}

std::string Show(const Card& card) {
    std::string out;
    for (const auto& [key, values] : card)
        for (const std::string& v : values) out += key + ":" + v + " | ";
    return out;
}

std::vector<std::string> Shown(const std::vector<Card>& cards) {
    std::vector<std::string> out;
    for (const Card& c : cards) out.push_back(Show(c));
    std::sort(out.begin(), out.end());
    return out;
}

// A list member as (display name, address).
using Member = std::pair<std::string, std::string>;

std::string Utf16ToUtf8(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = static_cast<uint8_t>(bytes[i + 2]) | static_cast<uint8_t>(bytes[i + 3]) << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// A Unicode one-off entry ID (the only form the shared files hold): flags,
// provider, version and flags words, then name, type and address.
Member OneOffMember(const std::string& entry) {
    std::vector<std::string> fields;
    std::string current;
    for (size_t i = 24; i + 1 < entry.size(); i += 2) {
        if (entry[i] == 0 && entry[i + 1] == 0) {
            fields.push_back(Utf16ToUtf8(current));
            current.clear();
        } else {
            current += entry.substr(i, 2);
        }
    }
    fields.resize(3);
    return {fields[0], fields[2]};
}

// pffexport's hex dump of each list's one-off members, by list name.
std::map<std::string, std::vector<Member>> ReferenceLists(const std::string& path) {
    std::map<std::string, std::string> bytes;
    std::ifstream in(path);
    std::string line, list;
    while (std::getline(in, line)) {
        if (line.rfind("List: ", 0) == 0) {
            list = line.substr(6);
            bytes[list];
            continue;
        }
        // "0x00000010: 00 00 00 00 81 2b ...   text": sixteen bytes in hex.
        std::istringstream hex(line.substr(12, 49));
        std::string byte;
        while (hex >> byte) bytes[list] += static_cast<char>(std::stoi(byte, nullptr, 16));
    }
    std::map<std::string, std::vector<Member>> lists;
    for (const auto& [name, value] : bytes) {
        auto& members = lists[name];
        if (value.size() < 4) continue;
        // Multi-valued binary as stored: count, offsets, the values.
        const uint32_t count = Le32(value, 0);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t begin = Le32(value, 4 + 4 * k);
            const uint32_t end = k + 1 < count ? Le32(value, 8 + 4 * k) : static_cast<uint32_t>(value.size());
            members.push_back(OneOffMember(value.substr(begin, end - begin)));
        }
        std::sort(members.begin(), members.end());
    }
    return lists;
}

// "Name <address>" and "\"Doe, Jo\" <address>" as the server got them.
Member ParseMember(const std::string& text) {
    const size_t open = text.rfind(" <");
    if (open == std::string::npos) return {"", text.substr(1, text.size() - 2)};
    std::string name = text.substr(0, open);
    if (name.size() >= 2 && name.front() == '"') name = Unescape(name.substr(1, name.size() - 2));
    return {name, text.substr(open + 2, text.size() - open - 3)};
}

json ImportedContacts(const std::string& pst, const std::string& options = "", std::string* log = nullptr) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {pst};
    parts.options = options;
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_NE(run.exitStatus, -1) << run.output;
    if (log) *log = ReadFile(box.CommandLineLog());
    return Mailbox(sim->State(), "user@example.com").at("contacts");
}

TEST(ContactsE2E, EveryContactOfTheSharedFilesArrivesAsTheReadersSeeIt) {
    std::vector<std::string> psts;
    for (const auto& entry : fs::directory_iterator(kPstDir))
        if (entry.path().extension() == ".pst") psts.push_back(entry.path().string());
    std::sort(psts.begin(), psts.end());
    size_t compared = 0, lists = 0;
    for (const std::string& pst : psts) {
        SCOPED_TRACE(pst);
        const std::string name = fs::path(pst).stem().string();
        std::string log;
        const json contacts = ImportedContacts(pst, "", &log);
        std::vector<Card> got;
        std::map<std::string, std::vector<Member>> gotLists;
        for (const json& c : contacts) {
            const json& attrs = c.at("attrs");
            if (attrs.value("type", "") == "group") {
                auto& members = gotLists[attrs.at("nickname").get<std::string>()];
                for (const json& m : c.at("members")) members.push_back(ParseMember(m.get<std::string>()));
                std::sort(members.begin(), members.end());
            } else {
                got.push_back(CardOf(attrs));
            }
        }
        const std::string vcf = kReferenceDir + "/" + name + ".vcf";
        const std::vector<Card> expected = fs::exists(vcf) ? ReferenceCards(vcf) : std::vector<Card>{};
        EXPECT_EQ(Shown(got), Shown(expected)) << log;
        compared += expected.size();
        const std::string listFile = kReferenceDir + "/" + name + ".lists.txt";
        const auto expectedLists =
            fs::exists(listFile) ? ReferenceLists(listFile) : std::map<std::string, std::vector<Member>>{};
        EXPECT_EQ(gotLists, expectedLists);
        lists += expectedLists.size();
        // Contacts are no longer turned away as "not imported".
        EXPECT_EQ(log.find("Contact not imported"), std::string::npos);
        EXPECT_EQ(log.find("Distribution list not imported"), std::string::npos);
    }
    EXPECT_EQ(compared, 28u) << "contacts readpst shows in the shared files";
    EXPECT_EQ(lists, 2u);
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

std::string Bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The stored contacts of a run by their first name (lists by nickname).
std::map<std::string, json> ByName(const json& contacts) {
    std::map<std::string, json> byName;
    for (const json& c : contacts) {
        const json& a = c.at("attrs");
        const std::string key = a.contains("firstName")  ? a.at("firstName").get<std::string>()
                                : a.contains("nickname") ? "list " + a.at("nickname").get<std::string>()
                                                         : a.dump();
        EXPECT_EQ(byName.count(key), 0u) << key;
        byName[key] = c;
    }
    return byName;
}

TEST(ContactsE2E, FixtureFeaturesArriveFieldForField) {
    auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    std::string log;
    const json contacts =
        ImportedContacts(kFeatures,
                         "<ADLookup><ADServer>" + slapd->Url() + "</ADServer><ADUser>" + Fixture::kReaderDn +
                             "</ADUser><ADPassword>" + Fixture::kReaderPassword + "</ADPassword></ADLookup>",
                         &log);
    std::map<std::string, json> got = ByName(contacts);

    EXPECT_EQ(got["Every"]["attrs"],
              (json{{"firstName", "Every"},
                    {"lastName", "Field"},
                    {"middleName", "Middle"},
                    {"namePrefix", "Dr."},
                    {"nameSuffix", "Jr."},
                    {"company", "Acme Corp"},
                    {"jobTitle", "Chief Tester"},
                    {"callbackPhone", "+1 555 0100"},
                    {"carPhone", "+1 555 0101"},
                    {"homePhone", "+1 555 0102"},
                    {"homePhone2", "+1 555 0103"},
                    {"mobilePhone", "+1 555 0104"},
                    {"pager", "+1 555 0105"},
                    {"otherPhone", "+1 555 0106"},
                    {"workPhone", "+1 555 0107"},
                    {"workFax", "+1 555 0108"},
                    {"homeFax", "+1 555 0109"},
                    {"otherFax", "+1 555 0110"},
                    {"homeStreet", "1 Home Road"},
                    {"homeCity", "Hometown"},
                    {"homeState", "HS"},
                    {"homePostalCode", "11111"},
                    {"homeCountry", "Homeland"},
                    {"otherStreet", "2 Other Lane"},
                    {"otherCity", "Otherville"},
                    {"otherState", "OS"},
                    {"otherPostalCode", "22222"},
                    {"otherCountry", "Otherland"},
                    {"workStreet", "3 Work Street"},
                    {"workCity", "Worktown"},
                    {"workState", "WS"},
                    {"workPostalCode", "33333"},
                    {"workCountry", "Workland"},
                    {"workURL", "https://every.example.org/"},
                    {"imAddress1", "every@im.example.org"},
                    {"outlookUserField1", "User one"},
                    {"outlookUserField2", "User two"},
                    {"outlookUserField3", "User three"},
                    {"outlookUserField4", "User four"},
                    {"email", "every@example.org"},
                    {"email2", "every.home@example.org"},
                    {"email3", "every.other@example.org"},
                    {"birthday", "1975-03-04"},
                    {"fileAs", "1"},
                    {"notes", "Met at the fair.\nLikes tea."},
                    {"image", Sha256Hex(Bytes("ffd8ffe000104a46494600010100000100010000ffd9"))}}));
    EXPECT_EQ(got["Every"]["folder"], 7);

    const std::pair<const char*, json> rules[] = {
        {"Rule Three", "3"},
        {"Rule One", "1"},
        {"Rule Six", "6"},
        {"Rule Four", "4"},
        {"Rule Two", "2"},
        {"Rule Eight", "8:Custom Text"},
        {"Rule Eight Empty", "8:NO_NAME"},
        {"Rule None", nullptr},
    };
    for (const auto& [name, fileAs] : rules) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(got.count(name));
        if (fileAs.is_null()) EXPECT_FALSE(got[name]["attrs"].contains("fileAs"));
        else EXPECT_EQ(got[name]["attrs"]["fileAs"], fileAs);
    }

    // Exchange e-mail: through the directory, or its display name when the
    // directory does not know it.
    EXPECT_EQ(got["Exchange"]["attrs"]["email"], "jdoe@contoso.test");
    EXPECT_EQ(got["Exchange"]["attrs"]["email2"], "Not Listed");
    EXPECT_EQ(got["Old Picture"]["attrs"]["image"], Sha256Hex(Bytes("ffd8ffe1001845786966000049492a00ffd9")));
    EXPECT_EQ(got["Born East"]["attrs"]["birthday"], "1980-05-15");
    EXPECT_EQ(got["Born West"]["attrs"]["birthday"], "1980-05-15");
    EXPECT_EQ(got["太郎"]["attrs"], (json{{"firstName", "太郎"},
                                          {"lastName", "山田"},
                                          {"company", "Газпром нефть"},
                                          {"jobTitle", "مهندس برمجيات"},
                                          {"homeCity", "서울 🏠"},
                                          {"email", "taro@例え.jp"},
                                          {"notes", "注意 👍🏽 עברית"}}));
    EXPECT_FALSE(got["Blank Notes"]["attrs"].contains("notes"));

    // Lists: valid members in order, the others reported.
    // A contact member is shown by the name its one-off entry gives (pstgen
    // writes the e-mail's display name, here the address itself); without
    // one-off entries by the contact's own name.
    EXPECT_EQ(
        got["list Team"]["members"],
        (json{"bea@example.org <bea@example.org>", "anna@example.org <anna@example.org>", "Jane <jdoe@contoso.test>",
              "\"Doe, Eve\" <eve@example.org>", "carl@home.example <carl@home.example>"}));
    EXPECT_EQ(got["list Team"]["attrs"], (json{{"fileAs", "8:Team"}, {"nickname", "Team"}, {"type", "group"}}));
    EXPECT_NE(log.find("**INFO**: Ignoring one or more invalid contacts (Ben <ben-at-nowhere>, unreadable member 4) "
                       "for PDL (Team), d("),
              std::string::npos)
        << log;
    EXPECT_EQ(got["list Linked Only"]["members"], (json{"Anna Alt <anna@example.org>", "Carl Card <carl@home.example>",
                                                        "dee@example.org <dee@example.org>"}));
    EXPECT_FALSE(got.count("list All Invalid"));
    EXPECT_NE(log.find("**INFO**: Ignoring empty PDL (All Invalid), d(No Date) fid(007). PDL is empty as all contacts "
                       "(Xavier <xavier>, unreadable member 2) are invalid and ignored."),
              std::string::npos)
        << log;
    EXPECT_FALSE(got.count("list Empty List"));
    EXPECT_NE(log.find("**INFO**: Ignoring empty PDL (Empty List), d(No Date) fid(007)\n"), std::string::npos);

    // The empty card is skipped and said, every other item arrives.
    EXPECT_NE(log.find("**INFO**: Skipping Empty Contact d(No Date) fid(007) c( )"), std::string::npos);
    EXPECT_EQ(contacts.size(), 19u) << log;
}

// An ANSI file keeps text in the code page of each item: each arrives as written.
TEST(ContactsE2E, AnsiContactsAreReadInTheirItemsCodePage) {
    std::map<std::string, json> got = ByName(ImportedContacts(TALVEX_FIXTURE_DIR "/contacts_ansi.pst"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got["Jörg"]["attrs"], (json{{"firstName", "Jörg"},
                                          {"lastName", "Müller"},
                                          {"company", "Bäckerei Größe"},
                                          {"email", "joerg@example.org"},
                                          {"notes", "Grüße aus Köln"}}));
    EXPECT_EQ(got["Иван"]["attrs"], (json{{"firstName", "Иван"},
                                          {"lastName", "Петров"},
                                          {"company", "Рога и копыта"},
                                          {"homeCity", "Москва"},
                                          {"notes", "Заметка"}}));
    EXPECT_EQ(got["太郎"]["attrs"],
              (json{{"firstName", "太郎"}, {"lastName", "山田"}, {"company", "株式会社テスト"}, {"notes", "メモ"}}));
    EXPECT_EQ(got["Ελένη"]["attrs"], (json{{"firstName", "Ελένη"}, {"jobTitle", "Μηχανικός"}}));
}

// A contact the server refuses is said, not recorded, and arrives with the
// next run once the server takes it; the others are not sent twice.
TEST(ContactsE2E, ARefusedContactArrivesWithTheNextRun) {
    Sandbox box;
    int port = 0;
    auto run = [&](const std::string& faults) {
        auto sim = StartSim(faults, port);
        port = sim->Port();
        ConfigParts parts;
        parts.port = port;
        parts.psts = {kFeatures};
        RunResult result = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
        return std::make_pair(result, Mailbox(sim->State(), "user@example.com").at("contacts"));
    };
    auto [first, firstContacts] = run(R"(, "faults": {"failMarkers": [{"marker": "Rule Six"}]})");
    EXPECT_EQ(first.exitStatus, 3) << first.output;
    EXPECT_EQ(firstContacts.size(), 18u);
    EXPECT_EQ(ByName(firstContacts).count("Rule Six"), 0u);
    EXPECT_TRUE(std::regex_search(first.output, std::regex(R"(Total Errors: +1\n)"))) << first.output;

    auto [second, secondContacts] = run("");
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    ASSERT_EQ(secondContacts.size(), 1u) << secondContacts.dump();
    EXPECT_EQ(secondContacts[0]["attrs"]["firstName"], "Rule Six");
}

// A list whose member entries lie in a block of their own that is damaged:
// said by its node, and the rest of the folder arrives.
TEST(ContactsE2E, ADamagedListIsReportedByItsNodeAndTheRestArrives) {
    Sandbox box;
    const std::string damaged = TestSupport::DamageSubnode(TALVEX_FIXTURE_DIR "/contacts_big_list.pst",
                                                           box.Root() + "/damaged.pst", Pst::NidType::Ltp, 0);
    std::string log;
    std::map<std::string, json> got = ByName(ImportedContacts(damaged, "", &log));
    EXPECT_EQ(got.size(), 2u) << log;
    EXPECT_TRUE(got.count("Before") && got.count("After"));
    static const std::regex kReport(
        R"(\*\*Warning\*\*:Talvex Exception: Contact skipped, it could not be read: node\(0x[0-9a-f]+\) d\(No Date\) )"
        R"(fid\(007\) error\(8004011b\), contact_unreadable)");
    EXPECT_TRUE(std::regex_search(log, kReport)) << log;

    // The same file undamaged: the whole list.
    got = ByName(ImportedContacts(TALVEX_FIXTURE_DIR "/contacts_big_list.pst"));
    ASSERT_TRUE(got.count("list Big List"));
    EXPECT_EQ(got["list Big List"]["members"].size(), 80u);
}

}  // namespace
}  // namespace Talvex::E2E
