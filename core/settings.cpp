/*
 * Reads and writes the program's settings through a per-user SettingsStore. Tuning values are read
 * one at a time, each with a fallback. Wizard values under kPstMigrationKey are read together, and
 * any that are missing are written back with their defaults. Every read goes through ReadStore,
 * which logs an unusable file once for each distinct error. ApplyRegistryConfigFile parses an XML
 * file with libxml2, collects the non-empty Config/Registry values and writes them in a single
 * Update.
 */
#include "core/settings.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/utf16.h"
#include "platform/registry/settings_store.h"

namespace Talvex {
namespace {

using Registry::FileState;
using Registry::ReadResult;
using Registry::RegistryData;
using Registry::SettingsStore;

constexpr uint32_t kDefaultNoBatch = 0;
constexpr uint32_t kDefaultConnectTimeoutMinutes = 15;
constexpr uint32_t kDefaultReadTimeoutSeconds = 120;
constexpr uint32_t kDefaultApptExceptionThreshold = 64;
constexpr uint32_t kNoLimitMegabytes = 4096;

// Each reader builds its own store for the default path; nothing here keeps a store across calls.
SettingsStore UserStore() { return SettingsStore(SettingsStore::DefaultPath()); }

// One log line per unusable settings file and reason. While no log is open
// the report waits for the next read, so it is not lost.
void ReportUnusable(const ReadResult& r) {
    // Only the two failure states are reported; Ok and Missing pass silently.
    if (r.state != FileState::Corrupt && r.state != FileState::Unreadable) return;
    static std::mutex m;
    // Keyed by the error text, so each different error gets its own line, and the same error from
    // repeated reads gets only one.
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(m);
    // Checked and recorded under the lock, so two threads reading the same bad file cannot both
    // log it.
    if (reported.count(r.error) || !IsLogOpen()) return;
    reported.insert(r.error);
    LogMessage("Settings file cannot be used, defaults apply: %s", r.error);
}

ReadResult ReadStore(const SettingsStore& store) {
    ReadResult r = store.Read();
    ReportUnusable(r);
    return r;
}

// Whatever state the read ended in, only a value present in the returned data overrides the
// fallback.
uint32_t ReadDword(const char* key, const char* name, uint32_t fallback) {
    ReadResult r = ReadStore(UserStore());
    return r.data.GetDword(key, name).value_or(fallback);
}

// The value's own reading, or its default: written into the store when the
// value is missing.
struct Owned {
    enum Type { Dword, String };
    Owned(const char* n, Type t, uint32_t d) : name(n), type(t), defaultNumber(d) {}
    const char* name;
    Type type;
    uint32_t defaultNumber;
    uint32_t number = 0;
    std::string text;
};

// Works in two passes. Values are first taken from the read. When the file is usable, missing
// values are then written with their defaults inside Update and taken again from that data, so the
// caller sees what is being saved.
void ReadOwnedValues(std::vector<Owned>& values) {
    SettingsStore store = UserStore();
    ReadResult r = ReadStore(store);
    auto take = [&values](const RegistryData& d) {
        for (Owned& v : values) {
            // Reset first, so a value absent from this pass's data shows its default rather than
            // what an earlier pass left.
            v.number = v.defaultNumber;
            v.text.clear();
            if (v.type == Owned::Dword) {
                if (auto x = d.GetDword(kPstMigrationKey, v.name)) v.number = *x;
            } else if (auto s = d.GetString(kPstMigrationKey, v.name)) {
                v.text = *s;
            }
        }
    };
    take(r.data);
    // A corrupt or unreadable file is not written over; the caller keeps what the first pass took.
    if (r.state != FileState::Ok && r.state != FileState::Missing) return;
    store.Update([&](RegistryData& d) {
        d.CreateKey(kPstMigrationKey);
        for (const Owned& v : values) {
            // Only missing values are written; a value already stored is left untouched.
            if (d.Find(kPstMigrationKey, v.name)) continue;
            // A missing string value is written as empty; defaultNumber is used only for DWORDs.
            if (v.type == Owned::Dword) d.SetDword(kPstMigrationKey, v.name, v.defaultNumber);
            else d.SetString(kPstMigrationKey, v.name, "");
        }
        // Taken again from the data being saved, so the result includes what this update writes.
        take(d);
    });
}

// Deleters that free the libxml2 objects on every return path of SelectText and
// ApplyRegistryConfigFile.
struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

// The text of the first node `expression` selects, or nullopt.
std::optional<std::string> SelectText(xmlXPathContext* ctx, const char* expression) {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx));
    // An evaluation error, a result that is not a node set, and an empty selection all give
    // nullopt; a selected node without content gives an empty string instead.
    if (!result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0)
        return std::nullopt;
    // xmlNodeGetContent joins the text of the node and its descendants into memory the caller
    // frees with xmlFree.
    xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    if (!content) return std::string();
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

}  // namespace

// Skips the blanks that isspace accepts in the C locale (space, tab through carriage return),
// takes one optional sign, then reads digits up to the first non-digit. For example, " 42abc"
// gives 42, "-99999999999" gives INT32_MIN, "99999999999" gives INT32_MAX and "abc" gives 0.
int32_t LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Capping the magnitude at INT32_MAX+1 keeps v*10 far from int64 overflow however many
        // digits follow, and still lets "-2147483648" give exactly INT32_MIN.
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    v = negative ? -v : v;
    // Only the positive side needs a clamp, because the cap above keeps -v at INT32_MIN or higher.
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

int ReadErrorThreshold() { return static_cast<int>(ReadDword(kTalvexKey, "ErrorThreshold", kDefaultErrorThreshold)); }

int ReadUseRtf() { return static_cast<int>(ReadDword(kTalvexKey, "usertf", 1)); }

uint32_t ReadMaxMessageSize() {
    // The fallback is the default size in whole megabytes, the unit the setting is stored in.
    uint32_t mb = ReadDword(kTalvexKey, "MaxAttachSizeMB", kDefaultMaxMessageSize / 1048576);
    // For example, 25 gives 26214400 bytes. A value of 4096 or more gives kNoMessageSizeLimit,
    // since 4096 MiB is 2^32 bytes and would wrap to 0 in 32 bits.
    return mb < kNoLimitMegabytes ? mb * 1048576u : kNoMessageSizeLimit;
}

uint32_t ReadNoBatch() { return ReadDword(kTalvexKey, "nobatch", kDefaultNoBatch); }

uint32_t ReadConnectTimeoutMs() {
    // Multiplied in 64 bits: the default 15 minutes gives 900000 ms, and 35792 minutes or more
    // exceeds INT32_MAX and is clamped.
    uint64_t ms = uint64_t{ReadDword(kTalvexKey, "WConnectTimeout", kDefaultConnectTimeoutMinutes)} * 60000u;
    // A huge value means "wait very long", not a timeout wrapped round to a short one.
    return ms > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(ms);
}

uint32_t ReadReadTimeoutMs() {
    const uint64_t seconds = ReadDword(kTalvexKey, "ReadTimeoutSeconds", kDefaultReadTimeoutSeconds);
    // 0 would mean no limit at all, which is what the setting exists to prevent.
    const uint64_t ms = std::max<uint64_t>(seconds, 1) * 1000u;
    // Clamped like the connect timeout: 2147484 seconds or more gives INT32_MAX.
    return ms > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(ms);
}

uint32_t ReadApptExceptionThreshold() {
    return ReadDword(kExchMigrationKey, "ApptExceptionThreshold", kDefaultApptExceptionThreshold);
}

// Fills only the three tuning fields; every other field of params keeps its value.
void ReadTuningSettings(ImportParams& params) {
    params.errorThreshold = ReadErrorThreshold();
    params.useRtf = ReadUseRtf();
    params.maxMessageSize = ReadMaxMessageSize();
}

DestinationSettings ReadDestinationSettings() {
    // The code below indexes v by position, so the entries must stay in this order.
    std::vector<Owned> v = {
        {"HostName", Owned::String, 0}, {"Port", Owned::Dword, kDefaultServerPort}, {"SecureCon", Owned::Dword, 0}};
    ReadOwnedValues(v);
    DestinationSettings s;
    // A longer stored name is cut to kHostNameMaxChars UTF-16 units rather than rejected.
    s.hostName = CutToUtf16Units(v[0].text, kHostNameMaxChars);
    s.port = static_cast<int>(v[1].number);
    s.secureCon = v[2].number != 0;
    return s;
}

AdminConnectionSettings ReadAdminConnectionSettings() {
    std::vector<Owned> v = {{"AdminPort", Owned::Dword, kDefaultAdminPort}, {"AdminSecureCon", Owned::Dword, 0}};
    ReadOwnedValues(v);
    // Aggregate initialisation follows the struct's field order: adminPort, then adminSecureCon.
    return {static_cast<int>(v[0].number), v[1].number != 0};
}

bool ReadMessageLoggingSetting() {
    std::vector<Owned> v = {{"MessageLogging", Owned::Dword, 0}};
    ReadOwnedValues(v);
    return v[0].number != 0;
}

// Writes all six values in one Update, so the readers above afterwards find them present and do
// not write defaults over them.
bool SaveWizardSettings(const ImportParams& p) {
    Registry::WriteResult w = UserStore().Update([&p](RegistryData& d) {
        d.SetDword(kPstMigrationKey, "SecureCon", p.useSsl ? 1 : 0);
        d.SetString(kPstMigrationKey, "HostName", p.serverHost);
        d.SetDword(kPstMigrationKey, "Port", static_cast<uint32_t>(p.serverPort));
        d.SetDword(kPstMigrationKey, "AdminPort", static_cast<uint32_t>(p.adminPort));
        d.SetDword(kPstMigrationKey, "AdminSecureCon", p.adminSsl ? 1 : 0);
        d.SetDword(kPstMigrationKey, "MessageLogging", p.messageLogging ? 1 : 0);
    });
    // Logs the key together with the store's error text; the caller decides what to show the user.
    if (!w.ok) LogMessage("%s", Format("Windows Registry: %s %s", kPstMigrationKey, w.error));
    return w.ok;
}

std::string ExecutableDirectory() {
    // readlink does not add a terminator, so the returned length, not a NUL, marks where the path
    // ends.
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // Falls back to the current directory when the link cannot be read.
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    // For example, /opt/app/bin/tool gives /opt/app/bin, while a path of /tool gives an empty
    // string.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool ApplyRegistryConfigFile() { return ApplyRegistryConfigFile(ExecutableDirectory() + "/config.xml"); }

bool ApplyRegistryConfigFile(const std::string& configXmlPath) {
    // No network access and no entity expansion for a file anyone could have placed there.
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadFile(configXmlPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A missing or malformed file gives false; libxml2's own error and warning output is turned
    // off by the parse options.
    if (!doc) return false;
    std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
    if (!ctx) return false;

    static constexpr const char* kValues[] = {"HostName",  "Port",           "SecureCon",
                                              "AdminPort", "AdminSecureCon", "MessageLogging"};
    // Values are collected first and written in one Update, so a file that names none of them
    // leaves the store untouched.
    std::vector<std::pair<const char*, std::string>> found;
    for (const char* name : kValues) {
        std::string expression = std::string("/Config/Registry/") + name;
        std::optional<std::string> text = SelectText(ctx.get(), expression.c_str());
        // An element that is absent or empty leaves the stored value as it is.
        if (text && !text->empty()) found.emplace_back(name, *text);
    }
    // A loadable file without usable values still counts as success.
    if (found.empty()) return true;
    UserStore().Update([&found](RegistryData& d) {
        for (const auto& [name, text] : found) {
            if (std::string_view(name) == "HostName") {
                // A loopback host is stored as empty, the same as having no host name remembered.
                d.SetString(kPstMigrationKey, name, text == "127.0.0.1" || text == "localhost" ? "" : text);
            } else {
                // Text with no leading number stores 0, "8080x" stores 8080, and a negative number
                // stores its 32-bit two's complement, so "-1" becomes 4294967295.
                d.SetDword(kPstMigrationKey, name, static_cast<uint32_t>(LeadingInteger(text)));
            }
        }
    });
    return true;
}

}  // namespace Talvex
