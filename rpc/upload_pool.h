// Uploads that run beside the importing thread: a fixed set of workers, each
// with its own connection to the server, take uploads in the order they are
// handed over. A worker only sends: what it would log, and the content it
// would save after a failure, wait in the outcome; the caller takes the
// outcome up on its own thread (TakeUp) and does everything else (re-logon,
// the request that uses the token, reports, statistics) there. An outcome
// never taken up leaves no trace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/import_params.h"
#include "rpc/byte_stream.h"
#include "rpc/rpc_connection.h"

namespace Talvex::Rpc {

// What one upload came back with: the token (none when the server refused
// it), or the exception Upload threw (AuthExpired, RpcException, ...).
struct UploadOutcome {
    std::optional<std::string> token;
    std::exception_ptr error;
    std::vector<std::string> log;  // the lines Upload wrote, in order
    // The content is to be saved (SaveFailedUpload) for a reason, before log line `first`.
    struct Save {
        size_t first = 0;
        std::string reason;
    };
    std::vector<Save> saves;
};

// Writes the outcome's log lines and saves `content` where it says so, as
// Upload would have done on the calling thread.
void TakeUp(UploadOutcome& outcome, ByteStream& content, uint64_t size, const std::string& logDirectory);

struct UploadJob {
    std::shared_ptr<ByteStream> content;  // read by the worker only until the outcome is set
    uint64_t size = 0;
    std::optional<std::string> partHeader;
    std::string authToken;
};

class UploadPool {
public:
    // `connections` workers, each with a connection to `endpoint`.
    UploadPool(int connections, const Endpoint& endpoint, ImportParams& params);
    // Waits for the uploads under way; those not started are dropped.
    ~UploadPool();
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    std::future<UploadOutcome> Submit(UploadJob job);
    int Connections() const { return static_cast<int>(workers_.size()); }

private:
    struct Task {
        UploadJob job;
        std::promise<UploadOutcome> outcome;
    };
    void Work(RpcConnection& connection);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<RpcConnection>> connections_;
    std::vector<std::thread> workers_;
};

}  // namespace Talvex::Rpc
