#pragma once
// The simulator's configuration: accounts, domains, server version, storage,
// transport and fault injection, read from JSON (keys in README.md).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvex::Sim {

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FolderSeed {
    std::string name;
    std::string parent = "";  // path of names below the root, "" = root
    std::string view;
};

struct TagSeed {
    std::string name;
    int color = 0;
};

struct AccountConfig {
    std::string name;
    std::string password;
    bool admin = false;
    bool domainAdmin = false;
    int64_t quota = 0;  // bytes; 0 = no limit
    int64_t used = 0;   // bytes already in use before the first request
    std::vector<FolderSeed> folders;
    std::vector<TagSeed> tags;
};

struct DomainConfig {
    std::string name;
    std::string publicServiceHostname;
};

struct FailMarker {
    std::string marker;
    std::string code = "service.FAILURE";
    std::string text;  // empty: a text naming the marker
};

struct DownloadLink {
    std::string href;
    std::string text;
};

// Every rule counts deterministically from the first request after start.
struct FaultConfig {
    int64_t expireTokensAfterRequests = 0;  // a token serves N requests, then expires
    int64_t expireTokensAfterSeconds = 0;
    std::vector<FailMarker> failMarkers;
    int64_t failBatchEvery = 0;  // every Nth BatchRequest faults as a whole
    std::string failBatchCode = "service.FAILURE";
    std::string failBatchText = "batch failed (injected)";
    int64_t delayMs = 0;            // before every SOAP and upload answer
    int64_t closeRequestEvery = 0;  // every Nth SOAP request: connection dropped mid-body
    int64_t closeUploadEvery = 0;   // every Nth upload: connection dropped mid-body
    int64_t closeAfterBytes = 0;    // bytes read before dropping; 0 = half the body
    int64_t http500Every = 0;       // every Nth SOAP request: HTTP 500 with an HTML body
    int64_t hangEvery = 0;          // every Nth SOAP request: read, never answered (until stop)
    int64_t garbageEvery = 0;       // every Nth SOAP request: status 200, bytes that are not XML
    int64_t htmlEvery = 0;          // every Nth SOAP request: status 200, an HTML page
    int64_t truncateEvery = 0;      // every Nth SOAP request: applied, its answer cut off halfway
    int64_t notHttpEvery = 0;       // every Nth SOAP request: bytes that are not HTTP, then closed
};

struct SimConfig {
    std::string version = "8.0.5_GA_5839";
    std::vector<DomainConfig> domains;
    std::vector<AccountConfig> accounts;
    int maxTags = 63;
    int64_t tokenLifetimeMs = 172800000;
    bool uploadsOnDisk = false;
    std::string storageDir;      // empty: a fresh directory under $TMPDIR
    int64_t maxUploadBytes = 0;  // 0 = unlimited
    int64_t maxSoapBytes = 64LL * 1024 * 1024;
    std::vector<DownloadLink> downloads;
    int threads = 80;  // 64 upload connections, the SOAP ones and a few spare

    std::string host = "127.0.0.1";
    int port = 0;
    std::string tlsCert;
    std::string tlsKey;
    bool tlsSelfSigned = false;
    std::string dumpDir;

    FaultConfig faults;
};

SimConfig ParseConfig(const nlohmann::json& json);
SimConfig ParseConfigText(const std::string& text);
SimConfig LoadConfigFile(const std::string& path);

}  // namespace Talvex::Sim
