// talvex-sim: the Talvex server simulator as a program for scripts and the
// demo. Usage in README.md. Exit status: 0 stopped by SIGTERM or SIGINT (or
// --help, --version), 1 could not start, 2 bad command line or configuration.
#include "talvex_version.h"
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/sim_server.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// These match the exit status listed in kHelp.
constexpr int kExitStopped = 0, kExitCannotStart = 1, kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: talvex-sim --config FILE [OPTION]...\n"
    "A stand-in Talvex server for tests and demonstrations: SOAP, administrator SOAP\n"
    "and uploads over HTTP or HTTPS, every mailbox in memory, repeatable faults.\n"
    "The first line on standard output is \"listening on HOST:PORT\". SIGTERM or\n"
    "SIGINT stop it. Options override the configuration file (JSON, described in\n"
    "tools/talvex-sim/README.md).\n"
    "\n"
    "  --config FILE              domains, accounts, faults (required)\n"
    "  --host ADDR                address to listen on (default 127.0.0.1)\n"
    "  --port N                   port to listen on; 0 picks a free one (default 0)\n"
    "  --tls-cert PEM --tls-key PEM   serve HTTPS with this certificate and key\n"
    "  --tls-self-signed          serve HTTPS with a fresh self-signed certificate\n"
    "  --dump DIR                 at the end, write every mailbox into DIR\n"
    "  --upload-storage M         memory (default) or disk: where uploads are kept\n"
    "  --storage-dir DIR          where disk storage keeps its files\n"
    "  --expire-after-requests N  a token serves N requests, then expires\n"
    "  --expire-after-seconds N   a token expires N seconds after it was issued\n"
    "  --fail-marker TEXT[=CODE]  an item whose subject or name contains TEXT fails\n"
    "                             with fault CODE (default service.FAILURE); repeatable\n"
    "  --fail-batch-every N       every Nth batch request fails as a whole\n"
    "  --delay-ms N               wait N ms before answering each request\n"
    "  --close-request-every N    reset the connection of every Nth SOAP request\n"
    "  --close-upload-every N     reset the connection of every Nth upload\n"
    "  --close-after-bytes N      how much of the body is read before such a reset\n"
    "  --http500-every N          answer every Nth SOAP request with HTTP 500 and HTML\n"
    "  --hang-every N             never answer every Nth SOAP request (until stopped)\n"
    "  --garbage-every N          answer every Nth SOAP request with bytes that are not XML\n"
    "  --html-every N             answer every Nth SOAP request with an HTML page (status 200)\n"
    "  --truncate-every N         cut off the answer to every Nth SOAP request halfway\n"
    "  --not-http-every N         answer every Nth SOAP request with bytes that are not HTTP\n"
    "  --help                     show this help and exit\n"
    "  --version                  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGTERM or SIGINT\n"
    "  1  could not listen or load the certificate\n"
    "  2  bad command line or configuration\n";

// Accepts only a non-empty, fully decimal, non-negative value: "12x" and "-1" both raise
// ConfigError naming the flag.
int64_t Number(const char* flag, const char* text) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0)
        throw Talvex::Sim::ConfigError(std::string(flag) + ": not a number: " + text);
    return v;
}

}  // namespace

// Works in two passes: flags are gathered first, then the configuration file is loaded and the
// flags are laid over it, so the command line wins. Every error before the server starts ends in
// the outer handler with kExitUsage.
int main(int argc, char** argv) {
    using namespace Talvex::Sim;
    std::string configPath;
    // Only the fields set by flags are copied over.
    SimConfig overrides;  // only the fields set by flags are copied over
    struct Flagged {
        bool host = false, port = false, storage = false, storageDir = false;
    } set;
    std::vector<std::pair<std::string, std::string>> numeric;
    std::vector<FailMarker> markers;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            // Takes the next argument as the value, even if it looks like a flag, and throws when
            // the flag is last.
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
                // Splitting at the last '=' lets the marker itself contain '='. For example,
                // "a=b=service.X" gives marker "a=b" and code "service.X". Without '=', the code
                // keeps FailMarker's default.
                const size_t eq = v.rfind('=');
                FailMarker m;
                m.marker = eq == std::string::npos ? v : v.substr(0, eq);
                if (eq != std::string::npos) m.code = v.substr(eq + 1);
                if (m.marker.empty()) throw ConfigError("--fail-marker: empty marker");
                markers.push_back(m);
            } else if (flag == "--expire-after-requests" || flag == "--expire-after-seconds" ||
                       flag == "--fail-batch-every" || flag == "--delay-ms" || flag == "--close-request-every" ||
                       flag == "--close-upload-every" || flag == "--close-after-bytes" || flag == "--http500-every" ||
                       flag == "--hang-every" || flag == "--garbage-every" || flag == "--html-every" ||
                       flag == "--truncate-every" || flag == "--not-http-every") {
                // Numeric fault flags are kept as text and validated only after the configuration
                // file has loaded.
                numeric.emplace_back(flag, value());
            } else if (flag == "--help" || flag == "-h") {
                std::cout << kHelp;
                return kExitStopped;
            } else if (flag == "--version") {
                std::cout << "talvex-sim " << TALVEX_VERSION << "\n";
                return kExitStopped;
            } else {
                throw ConfigError("unknown option " + flag);
            }
        }
        if (configPath.empty()) throw ConfigError("--config FILE is required");
        // A certificate and a key must be given together or not at all.
        if (overrides.tlsCert.empty() != overrides.tlsKey.empty())
            throw ConfigError("--tls-cert and --tls-key go together");

        SimConfig config = LoadConfigFile(configPath);
        if (set.host) config.host = overrides.host;
        if (set.port) config.port = overrides.port;
        if (set.storage) config.uploadsOnDisk = overrides.uploadsOnDisk;
        if (set.storageDir) config.storageDir = overrides.storageDir;
        // TLS and dump settings are always taken from the command line, whether or not their flags
        // were given.
        config.tlsCert = overrides.tlsCert;
        config.tlsKey = overrides.tlsKey;
        config.tlsSelfSigned = overrides.tlsSelfSigned;
        config.dumpDir = overrides.dumpDir;
        FaultConfig& f = config.faults;
        // Flags are applied in command-line order, so the last value of a repeated flag wins.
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
            if (flag == "--hang-every") f.hangEvery = v;
            if (flag == "--garbage-every") f.garbageEvery = v;
            if (flag == "--html-every") f.htmlEvery = v;
            if (flag == "--truncate-every") f.truncateEvery = v;
            if (flag == "--not-http-every") f.notHttpEvery = v;
        }
        // Command-line markers are added to those from the file rather than replacing them.
        f.failMarkers.insert(f.failMarkers.end(), markers.begin(), markers.end());

        // Signals are taken synchronously by this thread; the server's threads
        // inherit the blocked mask.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        // This must happen before SimServer is built, so that no server thread can receive SIGTERM
        // or SIGINT and take the default action; only sigwait below picks them up.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        SimServer server(config);
        try {
            // A std::runtime_error from Start exits with kExitCannotStart. Any other exception
            // reaches the outer handler.
            server.Start();
        } catch (const std::runtime_error& e) {
            std::cerr << "talvex-sim: " << e.what() << "\n";
            return kExitCannotStart;
        }
        // Scripts read this line to learn the port when 0 was asked for. The flush is needed
        // because stdout is buffered when it is a pipe.
        std::printf("listening on %s:%d\n", server.Host().c_str(), server.Port());
        std::fflush(stdout);
        int received = 0;
        // Blocks until SIGTERM or SIGINT, the only signals in the set, so received is always one
        // of the two.
        sigwait(&stopSignals, &received);
        server.Stop();
        std::printf("stopped (%s)\n", received == SIGTERM ? "SIGTERM" : "SIGINT");
        return kExitStopped;
    } catch (const std::exception& e) {
        std::cerr << "talvex-sim: " << e.what() << "\nTry 'talvex-sim --help' for more information.\n";
        return kExitUsage;
    }
}
