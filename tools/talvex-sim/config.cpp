/*
 * Turns JSON text or a config file into a SimConfig, and refuses unknown keys, wrong JSON types
 * and out-of-range values with a ConfigError that names the path of the bad value, such as
 * "accounts[2].quota". LoadConfigFile reads the file and hands the text to ParseConfigText.
 * ParseConfigText parses without exceptions and turns any parse failure into ConfigError.
 * ParseConfig then walks the top level and passes each array element and the faults object to a
 * parser for that type. A missing key leaves the default from config.h in place; only account
 * names, domain names and fail markers must be present.
 */
#include "tools/talvex-sim/config.h"

#include <fstream>
#include <set>
#include <sstream>

namespace Talvex::Sim {
namespace {

using json = nlohmann::json;

// Rejects keys it does not know: a misspelt fault key would otherwise turn an
// injected failure silently off.
void CheckKeys(const json& object, const std::string& where, const std::set<std::string>& known) {
    // Non-objects are refused here as well, so each parser that calls this first also gets its
    // type check: an account given as a string fails with "accounts[0]: expected an object".
    if (!object.is_object()) throw ConfigError(where + ": expected an object");
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.count(it.key())) throw ConfigError(where + ": unknown key \"" + it.key() + "\"");
}

// An absent key leaves out untouched, which is how the defaults survive. A present key of the
// wrong JSON type, such as "threads": "8", becomes "config.threads: wrong type" instead of
// escaping as a json exception.
template <typename T>
void Read(const json& object, const char* key, const std::string& where, T& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    try {
        out = it->get<T>();
    } catch (const json::exception&) {
        throw ConfigError(where + "." + key + ": wrong type");
    }
}

// The sign test runs after Read, so an absent key is tested against its default. Every default
// passed here is zero or positive, so it passes.
void ReadNonNegative(const json& object, const char* key, const std::string& where, int64_t& out) {
    Read(object, key, where, out);
    if (out < 0) throw ConfigError(where + "." + key + ": must not be negative");
}

// Parses each element of the array at key with parse(element, where).
template <typename T, typename Parse>
void ReadArray(const json& object, const char* key, const std::string& where, std::vector<T>& out, Parse parse) {
    auto it = object.find(key);
    if (it == object.end()) return;
    // Top-level arrays pass an empty where, so their paths start at the key, as in "accounts[1]",
    // rather than "config.accounts[1]".
    const std::string base = where.empty() ? key : where + "." + key;
    if (!it->is_array()) throw ConfigError(base + ": expected an array");
    // Elements are appended to out, and each element's path carries its index, so an error points
    // at one exact element.
    for (size_t i = 0; i < it->size(); ++i) out.push_back(parse((*it)[i], base + "[" + std::to_string(i) + "]"));
}

FolderSeed ParseFolderSeed(const json& j, const std::string& where) {
    CheckKeys(j, where, {"name", "parent", "view"});
    FolderSeed f;
    Read(j, "name", where, f.name);
    Read(j, "parent", where, f.parent);
    Read(j, "view", where, f.view);
    return f;
}

TagSeed ParseTagSeed(const json& j, const std::string& where) {
    CheckKeys(j, where, {"name", "color"});
    TagSeed t;
    Read(j, "name", where, t.name);
    Read(j, "color", where, t.color);
    return t;
}

AccountConfig ParseAccount(const json& j, const std::string& where) {
    CheckKeys(j, where, {"name", "password", "admin", "domainAdmin", "quota", "used", "folders", "tags"});
    AccountConfig a;
    Read(j, "name", where, a.name);
    Read(j, "password", where, a.password);
    Read(j, "admin", where, a.admin);
    Read(j, "domainAdmin", where, a.domainAdmin);
    ReadNonNegative(j, "quota", where, a.quota);
    ReadNonNegative(j, "used", where, a.used);
    // An account must have a name; its password may be absent and then stays empty.
    if (a.name.empty()) throw ConfigError(where + ".name: missing");
    ReadArray(j, "folders", where, a.folders, ParseFolderSeed);
    ReadArray(j, "tags", where, a.tags, ParseTagSeed);
    return a;
}

DomainConfig ParseDomain(const json& j, const std::string& where) {
    CheckKeys(j, where, {"name", "publicServiceHostname"});
    DomainConfig d;
    Read(j, "name", where, d.name);
    Read(j, "publicServiceHostname", where, d.publicServiceHostname);
    if (d.name.empty()) throw ConfigError(where + ".name: missing");
    return d;
}

DownloadLink ParseDownload(const json& j, const std::string& where) {
    CheckKeys(j, where, {"href", "text"});
    DownloadLink d;
    Read(j, "href", where, d.href);
    Read(j, "text", where, d.text);
    return d;
}

FailMarker ParseMarker(const json& j, const std::string& where) {
    CheckKeys(j, where, {"marker", "code", "text"});
    FailMarker m;
    Read(j, "marker", where, m.marker);
    Read(j, "code", where, m.code);
    Read(j, "text", where, m.text);
    // An empty marker would match every text, because find of an empty string never returns npos,
    // and every item would then fail.
    if (m.marker.empty()) throw ConfigError(where + ".marker: missing");
    return m;
}

// The faults object has its own list of keys, so a misspelt rule such as "hangEvry" stops the load
// instead of leaving that rule at 0, which is off.
FaultConfig ParseFaults(const json& j) {
    const std::string where = "faults";
    CheckKeys(j, where,
              {"expireTokensAfterRequests", "expireTokensAfterSeconds", "failMarkers", "failBatchEvery",
               "failBatchCode", "failBatchText", "delayMs", "closeRequestEvery", "closeUploadEvery", "closeAfterBytes",
               "http500Every", "hangEvery", "garbageEvery", "htmlEvery", "truncateEvery", "notHttpEvery"});
    FaultConfig f;
    ReadNonNegative(j, "expireTokensAfterRequests", where, f.expireTokensAfterRequests);
    ReadNonNegative(j, "expireTokensAfterSeconds", where, f.expireTokensAfterSeconds);
    ReadNonNegative(j, "failBatchEvery", where, f.failBatchEvery);
    Read(j, "failBatchCode", where, f.failBatchCode);
    Read(j, "failBatchText", where, f.failBatchText);
    ReadNonNegative(j, "delayMs", where, f.delayMs);
    ReadNonNegative(j, "closeRequestEvery", where, f.closeRequestEvery);
    ReadNonNegative(j, "closeUploadEvery", where, f.closeUploadEvery);
    ReadNonNegative(j, "closeAfterBytes", where, f.closeAfterBytes);
    ReadNonNegative(j, "http500Every", where, f.http500Every);
    ReadNonNegative(j, "hangEvery", where, f.hangEvery);
    ReadNonNegative(j, "garbageEvery", where, f.garbageEvery);
    ReadNonNegative(j, "htmlEvery", where, f.htmlEvery);
    ReadNonNegative(j, "truncateEvery", where, f.truncateEvery);
    ReadNonNegative(j, "notHttpEvery", where, f.notHttpEvery);
    ReadArray(j, "failMarkers", where, f.failMarkers, ParseMarker);
    return f;
}

}  // namespace

SimConfig ParseConfig(const json& j) {
    CheckKeys(j, "config",
              {"version", "domains", "accounts", "maxTags", "tokenLifetimeMs", "uploadStorage", "storageDir",
               "maxUploadBytes", "maxSoapBytes", "downloads", "threads", "faults"});
    SimConfig c;
    Read(j, "version", "config", c.version);
    Read(j, "maxTags", "config", c.maxTags);
    ReadNonNegative(j, "tokenLifetimeMs", "config", c.tokenLifetimeMs);
    Read(j, "storageDir", "config", c.storageDir);
    ReadNonNegative(j, "maxUploadBytes", "config", c.maxUploadBytes);
    ReadNonNegative(j, "maxSoapBytes", "config", c.maxSoapBytes);
    Read(j, "threads", "config", c.threads);
    // Checked even when the key is absent; the default of 80 lies inside 1 to 256.
    if (c.threads < 1 || c.threads > 256) throw ConfigError("config.threads: must be 1 to 256");
    if (c.maxTags < 0) throw ConfigError("config.maxTags: must not be negative");
    // uploadStorage is read as a string and mapped onto the bool uploadsOnDisk; when it is absent,
    // storage is "memory".
    std::string storage = "memory";
    Read(j, "uploadStorage", "config", storage);
    if (storage != "memory" && storage != "disk") throw ConfigError("config.uploadStorage: \"memory\" or \"disk\"");
    c.uploadsOnDisk = storage == "disk";
    ReadArray(j, "domains", "", c.domains, ParseDomain);
    ReadArray(j, "accounts", "", c.accounts, ParseAccount);
    ReadArray(j, "downloads", "", c.downloads, ParseDownload);
    // Without a faults object, every rule keeps its default period of 0, so no failure is
    // injected.
    if (auto it = j.find("faults"); it != j.end()) c.faults = ParseFaults(*it);
    return c;
}

SimConfig ParseConfigText(const std::string& text) {
    // With exceptions off, malformed JSON comes back as a discarded value instead of throwing, so
    // any syntax error ends as one ConfigError.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw ConfigError("config: not valid JSON");
    return ParseConfig(j);
}

SimConfig LoadConfigFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file is reported with its path before any parsing starts.
    if (!in) throw ConfigError("cannot read config file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseConfigText(text.str());
}

}  // namespace Talvex::Sim
