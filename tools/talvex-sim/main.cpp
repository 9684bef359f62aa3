// talvex-sim: the Talvex server simulator as a program for scripts and the
// demo. Usage in README.md.
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/sim_server.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void Usage() {
    std::cerr << "usage: talvex-sim --config FILE [--host ADDR] [--port N|0] [--tls-cert PEM --tls-key PEM | "
                 "--tls-self-signed] [--dump DIR]\n"
                 "       [--upload-storage memory|disk] [--storage-dir DIR]\n"
                 "       [--expire-after-requests N] [--expire-after-seconds N] [--fail-marker TEXT[=CODE]]...\n"
                 "       [--fail-batch-every N] [--delay-ms N] [--close-request-every N] [--close-upload-every N]\n"
                 "       [--close-after-bytes N] [--http500-every N]\n";
}

int64_t Number(const char* flag, const char* text) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0)
        throw Talvex::Sim::ConfigError(std::string(flag) + ": not a number: " + text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Talvex::Sim;
    std::string configPath;
    SimConfig overrides;  // only the fields set by flags are copied over
    struct Flagged {
        bool host = false, port = false, storage = false, storageDir = false;
    } set;
    std::vector<std::pair<std::string, std::string>> numeric;
    std::vector<FailMarker> markers;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            auto value = [&]() -> const char* {
                if (i + 1 >= argc) throw ConfigError(flag + ": missing value");
                return argv[++i];
            };
            if (flag == "--config") configPath = value();
            else if (flag == "--host") overrides.host = value(), set.host = true;
            else if (flag == "--port") overrides.port = static_cast<int>(Number("--port", value())), set.port = true;
            else if (flag == "--tls-cert") overrides.tlsCert = value();
            else if (flag == "--tls-key") overrides.tlsKey = value();
            else if (flag == "--tls-self-signed") overrides.tlsSelfSigned = true;
            else if (flag == "--dump") overrides.dumpDir = value();
            else if (flag == "--upload-storage") {
                const std::string v = value();
                if (v != "memory" && v != "disk") throw ConfigError("--upload-storage: memory or disk");
                overrides.uploadsOnDisk = v == "disk";
                set.storage = true;
            } else if (flag == "--storage-dir") overrides.storageDir = value(), set.storageDir = true;
            else if (flag == "--fail-marker") {
                const std::string v = value();
                const size_t eq = v.rfind('=');
                FailMarker m;
                m.marker = eq == std::string::npos ? v : v.substr(0, eq);
                if (eq != std::string::npos) m.code = v.substr(eq + 1);
                if (m.marker.empty()) throw ConfigError("--fail-marker: empty marker");
                markers.push_back(m);
            } else if (flag == "--expire-after-requests" || flag == "--expire-after-seconds" ||
                       flag == "--fail-batch-every" || flag == "--delay-ms" || flag == "--close-request-every" ||
                       flag == "--close-upload-every" || flag == "--close-after-bytes" || flag == "--http500-every") {
                numeric.emplace_back(flag, value());
            } else if (flag == "--help" || flag == "-h") {
                Usage();
                return 0;
            } else {
                throw ConfigError("unknown option " + flag);
            }
        }
        if (configPath.empty()) throw ConfigError("--config FILE is required");
        if (overrides.tlsCert.empty() != overrides.tlsKey.empty())
            throw ConfigError("--tls-cert and --tls-key go together");

        SimConfig config = LoadConfigFile(configPath);
        if (set.host) config.host = overrides.host;
        if (set.port) config.port = overrides.port;
        if (set.storage) config.uploadsOnDisk = overrides.uploadsOnDisk;
        if (set.storageDir) config.storageDir = overrides.storageDir;
        config.tlsCert = overrides.tlsCert;
        config.tlsKey = overrides.tlsKey;
        config.tlsSelfSigned = overrides.tlsSelfSigned;
        config.dumpDir = overrides.dumpDir;
        FaultConfig& f = config.faults;
        for (auto& [flag, text] : numeric) {
            const int64_t v = Number(flag.c_str(), text.c_str());
            if (flag == "--expire-after-requests") f.expireTokensAfterRequests = v;
            if (flag == "--expire-after-seconds") f.expireTokensAfterSeconds = v;
            if (flag == "--fail-batch-every") f.failBatchEvery = v;
            if (flag == "--delay-ms") f.delayMs = v;
            if (flag == "--close-request-every") f.closeRequestEvery = v;
            if (flag == "--close-upload-every") f.closeUploadEvery = v;
            if (flag == "--close-after-bytes") f.closeAfterBytes = v;
            if (flag == "--http500-every") f.http500Every = v;
        }
        f.failMarkers.insert(f.failMarkers.end(), markers.begin(), markers.end());

        // Signals are taken synchronously by this thread; the server's threads
        // inherit the blocked mask.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        SimServer server(config);
        server.Start();
        std::printf("listening on %s:%d\n", server.Host().c_str(), server.Port());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        server.Stop();
        std::printf("stopped (%s)\n", received == SIGTERM ? "SIGTERM" : "SIGINT");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "talvex-sim: " << e.what() << "\n";
        Usage();
        return 2;
    }
}
