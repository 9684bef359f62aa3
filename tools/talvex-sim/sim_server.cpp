/*
 * Runs the simulator's HTTP or HTTPS listener on cpp-httplib and routes requests to the SOAP,
 * upload, download-page and inspection handlers. Impl owns the configuration, the upload storage
 * directory, the store and the single mutex that the services and inspection handlers share; its
 * members are built in declaration order, and the store is destroyed before the directory it
 * writes into. Before routing, each request's Content-Type is swapped for application/octet-stream
 * and kept under kOriginalType, so bodies reach handlers unparsed. Each SOAP or upload request
 * first draws a fault action that may cut, stall or garble its answer. Start binds and serves on
 * its own thread; Stop, a no-op until then, wakes stalled requests, joins that thread and writes
 * the dump.
 */
#include "tools/talvex-sim/sim_server.h"

#include "tools/talvex-sim/connection_drop.h"
#include "tools/talvex-sim/counters.h"
#include "tools/talvex-sim/dump.h"
#include "tools/talvex-sim/fault_injector.h"
#include "tools/talvex-sim/soap_service.h"
#include "tools/talvex-sim/store.h"
#include "tools/talvex-sim/tls_cert.h"
#include "tools/talvex-sim/upload_service.h"
#include "tools/talvex-sim/xml_util.h"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Talvex::Sim {
namespace {

// The HTTP library parses multipart bodies itself, in memory, whenever the
// request's type says multipart/form-data. The upload service parses them as
// a stream instead, and the SOAP endpoints read every body as it is, so the
// type is moved aside before routing.
constexpr const char* kUploadPath = "/service/upload";
// The pre-routing handler always erases a client-sent copy of this header, so ServeUpload reads
// only the type the server moved here.
constexpr const char* kOriginalType = "X-Talvex-Sim-Original-Content-Type";

// Answer for kHtml: a 200 carrying an HTML sign-in page instead of SOAP.
constexpr const char* kHtmlPage =
    "<!DOCTYPE html><html><head><title>Sign in</title></head>"
    "<body><form action=\"/login\"><input name=\"user\"></form></body></html>";
// Answer for kGarbage, sent with status 200 and the SOAP content type although it is not XML.
constexpr const char* kGarbage = "\x1f\x8b\x08 \xff\xfe garbage that is not XML \x01\x02\x03";
// Written straight to the socket by WriteAndClose for kNotHttp, with no HTTP status line.
constexpr const char* kNotHttp = "\x16\x03\x01\x02 SSH-2.0-OpenSSH_9.0 this is not HTTP\r\n";

// Body of the 500 answer for kHttp500, served as ISO-8859-1 HTML.
constexpr const char* kHttp500Page =
    "<html><head><title>Error 500 Internal Server Error</title></head>"
    "<body><h2>HTTP ERROR 500</h2><p>Problem accessing /service/soap/. Reason: Server Error</p></body></html>";

// The library listens with a backlog of 5: clients connecting at once beyond
// that have their connection attempts dropped and retried a second later.
template <class Base>
class WideBacklog : public Base {
public:
    using Base::Base;
    // Calls listen again on the library's socket with SOMAXCONN, which on a socket already
    // listening only raises its backlog; it needs svr_sock_ to hold the bound socket.
    void Widen() { ::listen(this->svr_sock_.load(), SOMAXCONN); }
};

// The static_cast is valid only because Start built the server as WideBacklog<Base>; Base must be
// the type Start chose.
template <class Base>
void WidenBacklog(httplib::Server& server) {
    static_cast<WideBacklog<Base>&>(server).Widen();
}

// Missing, unparseable or non-positive values give 0: "abc" and "-5" give 0, "1024" gives 1024.
int64_t ContentLength(const httplib::Request& req) {
    const std::string text = req.get_header_value("Content-Length");
    char* end = nullptr;
    const long long v = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
    return v > 0 ? v : 0;
}

// Uses TMPDIR when set and non-empty, else /tmp; mkdtemp writes the unique name over XXXXXX in
// path's own buffer, so path names the created directory.
std::string MakeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/talvex-sim-XXXXXX";
    if (!mkdtemp(path.data())) throw std::runtime_error("cannot create a storage directory under " + path);
    return path;
}

}  // namespace

// Where uploads live in disk mode; a directory made here is removed again
// once the store (declared after it) has deleted its files.
struct StorageDir {
    // In memory mode path stays empty. An empty storageDir gets a fresh temporary directory owned
    // here; a configured one is created with mode 0700 or accepted if it exists, and is never
    // removed.
    explicit StorageDir(const SimConfig& config) {
        if (!config.uploadsOnDisk) return;
        if (config.storageDir.empty()) {
            path = MakeTempDir();
            owned = true;
        } else {
            path = config.storageDir;
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot create storage directory " + path);
        }
    }
    // rmdir removes only an empty directory, so Impl declares store after storage: members die in
    // reverse order and the store's files go first.
    ~StorageDir() {
        if (owned) rmdir(path.c_str());
    }
    std::string path;
    bool owned = false;
};

// soap and uploads take references to store, lock, config and faults, all declared before them, so
// the order of members must hold.
struct SimServer::Impl {
    explicit Impl(SimConfig c)
        : config(std::move(c)),
          storage(config),
          store(config),
          faults(config.faults),
          soap(store, lock, config, faults),
          uploads(store, lock, config, storage.path) {}

    void Route(httplib::Server& server);
    void ServeSoap(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                   bool admin);
    void ServeUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    std::string DownloadPage() const;
    nlohmann::json State() const;
    std::optional<std::string> MessageMime(const std::string& account, int64_t id);

    SimConfig config;
    StorageDir storage;
    Store store;
    // Guards the store and the SOAP batch log; mutable so const State() can lock it. It is not
    // recursive, so code holding it must not call State().
    mutable std::mutex lock;
    FaultInjector faults;
    SoapService soap;
    UploadService uploads;
    std::unique_ptr<SelfSignedCertificate> cert;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // 0 until Start binds, then the bound port.
    int port = 0;
    // Lets Stop do its work once.
    bool stopped = false;
    // Requests that are never answered wait here until the server stops.
    std::mutex hangLock;
    std::condition_variable hangWake;
    // Set under hangLock by Stop; the hang wait checks it, so a request that starts hanging after
    // Stop returns at once.
    bool stopping = false;
    EndpointCounters userCounters, adminCounters, uploadCounters;
};

void SimServer::Impl::ServeSoap(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader* reader, bool admin) {
    EndpointCounters& counters = admin ? adminCounters : userCounters;
    ++counters.requests;
    // One fault action is drawn per request before the body is read, so kClose can cut the body
    // mid-upload.
    const FaultInjector::SoapAction action = faults.NextSoapRequest();
    const bool drop = action == FaultInjector::SoapAction::kClose;
    // BytesBeforeClose picks how many body bytes to accept given the declared length; stopAt is
    // read only when drop is true.
    const int64_t stopAt = drop ? faults.BytesBeforeClose(ContentLength(req)) : -1;
    std::string body;
    int64_t received = 0;
    bool tooLarge = false;
    if (reader) {
        (*reader)([&](const char* data, size_t size) {
            received += static_cast<int64_t>(size);
            if (received > config.maxSoapBytes) {
                tooLarge = true;
                body.clear();
            } else {
                body.append(data, size);
            }
            return !(drop && received >= stopAt);
        });
    }
    // Includes bytes of requests then dropped or refused.
    counters.bytesIn += received;
    if (drop) {
        // No response is set; the connection goes to DropConnection by its port pair.
        DropConnection(req.local_port, req.remote_port);
        return;
    }
    if (action == FaultInjector::SoapAction::kHang) {
        std::unique_lock<std::mutex> wait(hangLock);
        // Blocks one pool thread until Stop sets stopping; the predicate covers spurious wakeups
        // and a Stop that already ran.
        hangWake.wait(wait, [this] { return stopping; });
        DropConnection(req.local_port, req.remote_port);
        return;
    }
    if (action == FaultInjector::SoapAction::kNotHttp) {
        WriteAndClose(req.local_port, req.remote_port, kNotHttp);
        return;
    }
    // The delay applies to every answer below, 413 included, but not to the close, hang and
    // not-HTTP actions.
    faults.Delay();
    // The size check precedes the fault answers, so an oversized body gets 413 even when kHttp500,
    // kGarbage or kHtml was drawn.
    if (tooLarge) {
        res.status = 413;
        res.set_content("request too large", "text/plain");
        return;
    }
    if (action == FaultInjector::SoapAction::kHttp500) {
        res.status = 500;
        res.set_content(kHttp500Page, "text/html; charset=ISO-8859-1");
        return;
    }
    if (action == FaultInjector::SoapAction::kGarbage || action == FaultInjector::SoapAction::kHtml) {
        const bool html = action == FaultInjector::SoapAction::kHtml;
        res.status = 200;
        res.set_content(html ? kHtmlPage : kGarbage, html ? "text/html" : "application/soap+xml; charset=utf-8");
        return;
    }
    // Only requests reaching this line pass through the SOAP service and can change the store.
    SoapAnswer answer = soap.Serve(body, admin);
    // Truncation happens after the service ran, so its effects stand: a 901-byte answer is cut to
    // 450 bytes with its status kept, and bytesOut counts the cut size.
    if (action == FaultInjector::SoapAction::kTruncate) answer.body.resize(answer.body.size() / 2);
    if (answer.batch) ++counters.batches;
    if (answer.fault) ++counters.faults;
    counters.bytesOut += static_cast<int64_t>(answer.body.size());
    res.status = answer.status;
    res.set_content(answer.body, "application/soap+xml; charset=utf-8");
}

void SimServer::Impl::ServeUpload(const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader* reader) {
    ++uploadCounters.requests;
    // The upload endpoint draws only the close fault.
    const bool drop = faults.NextUploadCloses();
    const int64_t stopAt = drop ? faults.BytesBeforeClose(ContentLength(req)) : -1;
    int64_t received = 0;
    bool readOnce = false;
    // Handed to UploadService: the first call streams the body through receiver; with a reader,
    // later calls return false at once, and without one every call returns true and receiver sees
    // nothing. The receiver's result does not stop the read; only the close limit does.
    UploadService::BodyReader read = [&](const std::function<bool(const char*, size_t)>& receiver) {
        if (!reader || readOnce) return !readOnce || !reader;
        readOnce = true;
        return (*reader)([&](const char* data, size_t size) {
            received += static_cast<int64_t>(size);
            receiver(data, size);
            return !(drop && received >= stopAt);
        });
    };
    // The close action reads up to stopAt bytes, discards them, skips the delay and never reaches
    // the upload service.
    if (drop) {
        read([](const char*, size_t) { return true; });
        uploadCounters.bytesIn += received;
        DropConnection(req.local_port, req.remote_port);
        return;
    }
    faults.Delay();
    // The type comes from kOriginalType because Content-Type was replaced before routing; the body
    // is read only when UploadService calls read.
    const UploadAnswer answer =
        uploads.Serve(req.get_header_value("Cookie"), req.get_header_value(kOriginalType), read);
    // Counted after Serve, since the body is read inside it.
    uploadCounters.bytesIn += received;
    uploadCounters.bytesOut += static_cast<int64_t>(answer.body.size());
    // Any status other than 200 counts as a fault.
    if (answer.status != 200) ++uploadCounters.faults;
    res.status = answer.status;
    res.set_content(answer.body, "text/plain");
}

std::string SimServer::Impl::DownloadPage() const {
    // Without configured links one default link is built from config.version; hrefs pass through
    // EscapeAttr and texts through EscapeText.
    std::vector<DownloadLink> links = config.downloads;
    if (links.empty())
        links.push_back({"/talvex/downloads/RIDORI-PST-Import-" + config.version + ".exe",
                         "RIDORI PST Import Wizard " + config.version});
    std::string page = "<html><head><title>Talvex downloads</title></head><body><ul>\n";
    for (const DownloadLink& l : links)
        page += "<li><A HREF=\"" + EscapeAttr(l.href) + "\">" + EscapeText(l.text) + "</A></li>\n";
    return page + "</ul></body></html>\n";
}

std::optional<std::string> SimServer::Impl::MessageMime(const std::string& account, int64_t id) {
    // The blob pointer is copied under lock and read after releasing it, the shared_ptr keeping
    // the blob alive if the message goes meanwhile. With duplicate ids the last match wins; an
    // unknown account or id gives nullopt.
    std::shared_ptr<Blob> blob;
    {
        std::lock_guard<std::mutex> guard(lock);
        const Account* a = store.FindAccount(account);
        if (!a) return std::nullopt;
        for (const Message& m : a->box.messages)
            if (m.id == id) blob = m.mime;
    }
    if (!blob) return std::nullopt;
    return blob->ReadPrefix(blob->Size());
}

nlohmann::json SimServer::Impl::State() const {
    nlohmann::json state;
    {
        // Store state and batch log are taken under one lock so they match; version and counters
        // are added after releasing it.
        std::lock_guard<std::mutex> guard(lock);
        state = store.State();
        state["batchLog"] = soap.BatchLog();
    }
    state["version"] = config.version;
    state["counters"] = {
        {"soap", userCounters.Json()}, {"admin", adminCounters.Json()}, {"upload", uploadCounters.Json()}};
    return state;
}

void SimServer::Impl::Route(httplib::Server& s) {
    // Runs before every route. The const_cast edits parsed headers in place: a client-sent
    // kOriginalType is removed, and a present Content-Type becomes application/octet-stream so the
    // library does not parse multipart bodies itself, its value kept under kOriginalType.
    // Unhandled lets normal routing continue.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& request = const_cast<httplib::Request&>(req);
        request.headers.erase(kOriginalType);
        if (req.has_header("Content-Type")) {
            const std::string type = req.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            request.headers.emplace("Content-Type", "application/octet-stream");
            request.headers.emplace(kOriginalType, type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Each SOAP pattern gets a streaming and a plain handler; the plain one passes a null reader,
    // which ServeSoap treats as an empty body.
    for (bool admin : {false, true}) {
        // The optional suffix sends any path below the endpoint to the same handler.
        const std::string pattern = admin ? "/service/admin/soap(/.*)?" : "/service/soap(/.*)?";
        s.Post(pattern, [this, admin](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) { ServeSoap(req, res, &reader, admin); });
        s.Post(pattern, [this, admin](const httplib::Request& req, httplib::Response& res) {
            ServeSoap(req, res, nullptr, admin);
        });
    }
    s.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { ServeUpload(req, res, &reader); });
    s.Post(kUploadPath,
           [this](const httplib::Request& req, httplib::Response& res) { ServeUpload(req, res, nullptr); });
    s.Get("/talvex/downloads/index.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(DownloadPage(), "text/html; charset=utf-8");
    });
    s.Get("/sim/state", [this](const httplib::Request&, httplib::Response& res) {
        // Indents by 2, keeps non-ASCII as is, and replaces invalid UTF-8 instead of throwing.
        res.set_content(State().dump(2, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    });
    // The first capture is the account, with no slash, the second the numeric id; nullopt from
    // MessageMime becomes 404.
    s.Get(R"(/sim/messages/([^/]+)/(\d+)\.eml)", [this](const httplib::Request& req, httplib::Response& res) {
        const auto mime = MessageMime(req.matches[1], std::strtoll(req.matches[2].str().c_str(), nullptr, 10));
        if (!mime) {
            res.status = 404;
            res.set_content("no such message\n", "text/plain");
            return;
        }
        res.set_content(*mime, "message/rfc822");
    });
    // State() is taken before locking because it locks the same mutex itself; WriteDumpFiles then
    // reads the store under the lock, and any exception it throws becomes a 500 carrying its
    // message.
    s.Post("/sim/dump", [this](const httplib::Request&, httplib::Response& res) {
        if (config.dumpDir.empty()) {
            res.status = 400;
            res.set_content("no dump directory configured (--dump DIR)\n", "text/plain");
            return;
        }
        try {
            nlohmann::json state = State();
            std::lock_guard<std::mutex> guard(lock);
            WriteDumpFiles(config.dumpDir, state, store);
            res.set_content("dumped to " + config.dumpDir + "\n", "text/plain");
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(std::string(e.what()) + "\n", "text/plain");
        }
    });
}

SimServer::SimServer(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Stop may throw while writing the dump; a destructor must not, so exceptions are swallowed.
SimServer::~SimServer() {
    try {
        Stop();
    } catch (...) {}
}

void SimServer::Start() {
    Impl& d = *impl_;
    // Also throws after Stop, since server is kept.
    if (d.server) throw std::runtime_error("simulator already started");
    // Writes to a client that went away must fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
    const SimConfig& c = d.config;
    // Three modes: a generated self-signed certificate, certificate and key files, or plain HTTP;
    // a certificate or key path alone selects the file mode.
    if (c.tlsSelfSigned) {
        d.cert = std::make_unique<SelfSignedCertificate>();
        d.server = std::make_unique<WideBacklog<httplib::SSLServer>>(d.cert->Certificate(), d.cert->Key());
    } else if (!c.tlsCert.empty() || !c.tlsKey.empty()) {
        d.server = std::make_unique<WideBacklog<httplib::SSLServer>>(c.tlsCert.c_str(), c.tlsKey.c_str());
    } else {
        d.server = std::make_unique<WideBacklog<httplib::Server>>();
    }
    // For the TLS servers is_valid reports whether certificate and key loaded.
    if (!d.server->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
    const int threads = c.threads;
    // The pool holds c.threads workers, which bounds how many requests run at once, hung ones
    // included.
    d.server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A connection serves at most 100 requests before it is closed.
    d.server->set_keep_alive_max_count(100);
    // Headers and body go out in separate writes; without this each answer
    // waits for the peer's delayed acknowledgement.
    d.server->set_tcp_nodelay(true);
    d.server->set_read_timeout(30, 0);
    d.server->set_write_timeout(30, 0);
    d.Route(*d.server);
    // With port 0 the system picks a free port and bind_to_any_port returns it, or -1 on failure;
    // a fixed port is kept on success and becomes -1 otherwise.
    if (c.port == 0) {
        d.port = d.server->bind_to_any_port(c.host);
    } else {
        d.port = d.server->bind_to_port(c.host, c.port) ? c.port : -1;
    }
    if (d.port <= 0) throw std::runtime_error("cannot listen on " + c.host + ":" + std::to_string(c.port));
    // Only after binding does the listening socket exist; the template argument must match the
    // type built above.
    if (Tls()) WidenBacklog<httplib::SSLServer>(*d.server);
    else WidenBacklog<httplib::Server>(*d.server);
    // The thread refers to Impl, which impl_ keeps alive until Stop has joined it.
    d.thread = std::thread([&d] { d.server->listen_after_bind(); });
    // Waits up to about 5 seconds in 1 ms steps for the server to run; Start returns afterwards
    // even if it never did.
    for (int i = 0; i < 5000 && !d.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SimServer::Stop() {
    Impl& d = *impl_;
    // Does nothing before Start or on a second call.
    if (!d.server || d.stopped) return;
    d.stopped = true;
    {
        // stopping is set and waiters woken first, so hung handlers end and free their pool
        // threads before the server stops and its thread is joined.
        std::lock_guard<std::mutex> guard(d.hangLock);
        d.stopping = true;
    }
    d.hangWake.notify_all();
    d.server->stop();
    if (d.thread.joinable()) d.thread.join();
    // Written after serving ends, so no request changes the store during the dump.
    if (!d.config.dumpDir.empty()) WriteDump(d.config.dumpDir);
}

int SimServer::Port() const { return impl_->port; }
const std::string& SimServer::Host() const { return impl_->config.host; }
// TLS when a self-signed certificate is wanted or a certificate path is set.
bool SimServer::Tls() const { return impl_->config.tlsSelfSigned || !impl_->config.tlsCert.empty(); }
const SimConfig& SimServer::Config() const { return impl_->config; }

// Before Start the port is 0.
std::string SimServer::BaseUrl() const {
    return std::string(Tls() ? "https://" : "http://") + Host() + ":" + std::to_string(Port());
}

std::string SimServer::CertificatePem() const { return impl_->cert ? impl_->cert->Pem() : ""; }

nlohmann::json SimServer::State() const { return impl_->State(); }

std::optional<std::string> SimServer::MessageMime(const std::string& account, int64_t id) const {
    return impl_->MessageMime(account, id);
}

void SimServer::WriteDump(const std::string& dir) const {
    // State() comes first because it takes lock itself; the store is then read under the lock.
    nlohmann::json state = impl_->State();
    std::lock_guard<std::mutex> guard(impl_->lock);
    WriteDumpFiles(dir, state, impl_->store);
}

}  // namespace Talvex::Sim
