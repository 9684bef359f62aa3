#pragma once
// The upload service: a multipart/form-data POST whose file parts become
// uploads that later SOAP requests name by their id.
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/store.h"

#include <functional>
#include <mutex>
#include <string>

namespace Talvex::Sim {

struct UploadAnswer {
    int status = 200;
    std::string body;
};

class UploadService {
public:
    // Pulls the request body: calls the receiver with each chunk; false when
    // the body could not be read whole.
    using BodyReader = std::function<bool(const std::function<bool(const char*, size_t)>& receiver)>;

    // storageDir empty: uploads are kept in memory.
    UploadService(Store& store, std::mutex& storeLock, const SimConfig& config, std::string storageDir);
    UploadAnswer Serve(const std::string& cookieHeader, const std::string& contentType, const BodyReader& read);

private:
    Store& store_;
    std::mutex& lock_;
    const SimConfig& config_;
    std::string storageDir_;
};

// The value of one cookie in a Cookie header; empty when absent.
std::string CookieValue(const std::string& cookieHeader, const std::string& name);

}  // namespace Talvex::Sim
