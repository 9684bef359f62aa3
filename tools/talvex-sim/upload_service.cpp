#include "tools/talvex-sim/upload_service.h"

#include "tools/talvex-sim/multipart.h"

#include <httplib.h>

#include <memory>
#include <vector>

namespace Talvex::Sim {
namespace {

struct StoredPart {
    std::shared_ptr<Blob> blob;
    std::string filename;
    std::string contentType;
};

// Writes file parts to blobs; plain fields are read and dropped.
class UploadSink : public MultipartSink {
public:
    UploadSink(const std::string& dir, int64_t maxBytes) : dir_(dir), maxBytes_(maxBytes) {}

    bool BeginPart(const PartHeaders& h) override {
        if (!h.hasFilename) {
            writer_.reset();
            return true;
        }
        writer_ = std::make_unique<BlobWriter>(dir_);
        current_ = {nullptr, h.filename, h.contentType};
        return writer_->ok();
    }
    bool PartData(const char* data, size_t size) override {
        total_ += static_cast<int64_t>(size);
        if (maxBytes_ > 0 && total_ > maxBytes_) {
            tooLarge_ = true;
            return false;
        }
        return !writer_ || writer_->Write(data, size);
    }
    bool EndPart() override {
        if (!writer_) return true;
        current_.blob = writer_->Finish();
        writer_.reset();
        if (!current_.blob) return false;
        parts_.push_back(current_);
        return true;
    }

    std::vector<StoredPart>& Parts() { return parts_; }
    bool TooLarge() const { return tooLarge_; }

private:
    std::string dir_;
    int64_t maxBytes_;
    int64_t total_ = 0;
    bool tooLarge_ = false;
    std::unique_ptr<BlobWriter> writer_;
    StoredPart current_;
    std::vector<StoredPart> parts_;
};

UploadAnswer Plain(int status, const std::string& body) { return {status, body}; }

// The HTTP library hands header values over percent-decoded, while boundaries
// may hold "%" followed by hex digits. The body carries the boundary as sent:
// its first line is taken when, decoded and read as the header's parameter
// was, it gives the header's boundary. Reading it the same way matters when
// the decoded text ends in blanks ("%20" last) or holds a ";", both of which
// the parameter reading cuts off.
std::string BoundaryAsSent(const std::string& firstLine, const std::string& fromHeader) {
    if (firstLine.compare(0, 2, "--") != 0) return fromHeader;
    std::string candidate = firstLine.substr(2);
    while (!candidate.empty() && (candidate.back() == ' ' || candidate.back() == '\t')) candidate.pop_back();
    // A decoded "%00" also cuts the header value short.
    auto upToNul = [](const std::string& text) { return text.substr(0, text.find('\0')); };
    const std::string decoded = upToNul(httplib::detail::decode_url(candidate, false));
    const std::string readAsHeader = MultipartBoundary("multipart/form-data; boundary=" + decoded);
    if (candidate != fromHeader && upToNul(readAsHeader) == upToNul(fromHeader)) return candidate;
    return fromHeader;
}

}  // namespace

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = pair.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        pair.erase(0, first);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
            std::string value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            return value;
        }
    }
    return "";
}

UploadService::UploadService(Store& store, std::mutex& storeLock, const SimConfig& config, std::string storageDir)
    : store_(store), lock_(storeLock), config_(config), storageDir_(std::move(storageDir)) {}

UploadAnswer UploadService::Serve(const std::string& cookieHeader, const std::string& contentType,
                                  const BodyReader& read) {
    // The whole body is always read, also when it is refused, so that the
    // connection stays usable for the next request.
    auto drain = [&] { read([](const char*, size_t) { return true; }); };

    const std::string adminToken = CookieValue(cookieHeader, "TX_ADMIN_AUTH_TOKEN");
    const std::string token = adminToken.empty() ? CookieValue(cookieHeader, "TX_AUTH_TOKEN") : adminToken;
    std::string owner;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Account* account = nullptr;
        const TokenState state = token.empty() ? TokenState::kUnknown : store_.UseToken(token, &account);
        if (state == TokenState::kExpired) {
            drain();
            return Plain(401, "401,'authtoken expired'");
        }
        if (state != TokenState::kValid || (!adminToken.empty() && !account->AdminCapable())) {
            drain();
            return Plain(401, "401,'null'");
        }
        owner = account->name;
    }

    const std::string boundary = MultipartBoundary(contentType);
    if (boundary.empty()) {
        drain();
        return Plain(400, "400,'null'");
    }
    UploadSink sink(storageDir_, config_.maxUploadBytes);
    std::unique_ptr<MultipartParser> parser;
    std::string head;  // the body's start, until its first line is complete
    auto start = [&] {
        const size_t eol = head.find("\r\n");
        parser = std::make_unique<MultipartParser>(BoundaryAsSent(head.substr(0, eol), boundary), sink);
        parser->Feed(head.data(), head.size());
    };
    const bool complete = read([&](const char* data, size_t size) {
        if (parser) {
            parser->Feed(data, size);
        } else {
            head.append(data, size);
            if (head.find("\r\n") != std::string::npos || head.size() > 1024) start();
        }
        return true;
    });
    if (!parser) start();
    if (sink.TooLarge()) return Plain(413, "413,'null'");
    if (!complete || !parser->Finish() || sink.Parts().empty()) return Plain(400, "400,'null'");

    std::string ids;
    std::lock_guard<std::mutex> guard(lock_);
    for (StoredPart& part : sink.Parts()) {
        if (!ids.empty()) ids += ",";
        ids += store_.AddUpload(owner, part.blob, part.filename, part.contentType);
    }
    return Plain(200, "200,'null','" + ids + "'");
}

}  // namespace Talvex::Sim
