#include "tools/talvex-sim/config.h"

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace Talvex::Sim {
namespace {

using json = nlohmann::json;

// Rejects keys it does not know: a misspelt fault key would otherwise turn an
// injected failure silently off.
void CheckKeys(const json& object, const std::string& where, const std::set<std::string>& known) {
  if (!object.is_object()) throw ConfigError(where + ": expected an object");
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!known.count(it.key())) throw ConfigError(where + ": unknown key \"" + it.key() + "\"");
}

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

void ReadNonNegative(const json& object, const char* key, const std::string& where, int64_t& out) {
  Read(object, key, where, out);
  if (out < 0) throw ConfigError(where + "." + key + ": must not be negative");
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
  if (a.name.empty()) throw ConfigError(where + ".name: missing");
  if (auto it = j.find("folders"); it != j.end()) {
    if (!it->is_array()) throw ConfigError(where + ".folders: expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string w = where + ".folders[" + std::to_string(i) + "]";
      CheckKeys((*it)[i], w, {"name", "parent", "view"});
      FolderSeed f;
      Read((*it)[i], "name", w, f.name);
      Read((*it)[i], "parent", w, f.parent);
      Read((*it)[i], "view", w, f.view);
      a.folders.push_back(f);
    }
  }
  if (auto it = j.find("tags"); it != j.end()) {
    if (!it->is_array()) throw ConfigError(where + ".tags: expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string w = where + ".tags[" + std::to_string(i) + "]";
      CheckKeys((*it)[i], w, {"name", "color"});
      TagSeed t;
      Read((*it)[i], "name", w, t.name);
      Read((*it)[i], "color", w, t.color);
      a.tags.push_back(t);
    }
  }
  return a;
}

FaultConfig ParseFaults(const json& j) {
  const std::string where = "faults";
  CheckKeys(j, where,
            {"expireTokensAfterRequests", "expireTokensAfterSeconds", "failMarkers", "failBatchEvery",
             "failBatchCode", "failBatchText", "delayMs", "closeRequestEvery", "closeUploadEvery",
             "closeAfterBytes", "http500Every"});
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
  if (auto it = j.find("failMarkers"); it != j.end()) {
    if (!it->is_array()) throw ConfigError("faults.failMarkers: expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string w = "faults.failMarkers[" + std::to_string(i) + "]";
      CheckKeys((*it)[i], w, {"marker", "code", "text"});
      FailMarker m;
      Read((*it)[i], "marker", w, m.marker);
      Read((*it)[i], "code", w, m.code);
      Read((*it)[i], "text", w, m.text);
      if (m.marker.empty()) throw ConfigError(w + ".marker: missing");
      f.failMarkers.push_back(m);
    }
  }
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
  if (c.threads < 1 || c.threads > 256) throw ConfigError("config.threads: must be 1 to 256");
  if (c.maxTags < 0) throw ConfigError("config.maxTags: must not be negative");
  std::string storage = "memory";
  Read(j, "uploadStorage", "config", storage);
  if (storage != "memory" && storage != "disk") throw ConfigError("config.uploadStorage: \"memory\" or \"disk\"");
  c.uploadsOnDisk = storage == "disk";

  if (auto it = j.find("domains"); it != j.end()) {
    if (!it->is_array()) throw ConfigError("config.domains: expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string w = "domains[" + std::to_string(i) + "]";
      CheckKeys((*it)[i], w, {"name", "publicServiceHostname"});
      DomainConfig d;
      Read((*it)[i], "name", w, d.name);
      Read((*it)[i], "publicServiceHostname", w, d.publicServiceHostname);
      if (d.name.empty()) throw ConfigError(w + ".name: missing");
      c.domains.push_back(d);
    }
  }
  if (auto it = j.find("accounts"); it != j.end()) {
    if (!it->is_array()) throw ConfigError("config.accounts: expected an array");
    for (size_t i = 0; i < it->size(); ++i)
      c.accounts.push_back(ParseAccount((*it)[i], "accounts[" + std::to_string(i) + "]"));
  }
  if (auto it = j.find("downloads"); it != j.end()) {
    if (!it->is_array()) throw ConfigError("config.downloads: expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string w = "downloads[" + std::to_string(i) + "]";
      CheckKeys((*it)[i], w, {"href", "text"});
      DownloadLink d;
      Read((*it)[i], "href", w, d.href);
      Read((*it)[i], "text", w, d.text);
      c.downloads.push_back(d);
    }
  }
  if (auto it = j.find("faults"); it != j.end()) c.faults = ParseFaults(*it);
  return c;
}

SimConfig ParseConfigText(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) throw ConfigError("config: not valid JSON");
  return ParseConfig(j);
}

SimConfig LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read config file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseConfigText(text.str());
}

}  // namespace Talvex::Sim
