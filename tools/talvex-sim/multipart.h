#pragma once
// Streaming multipart/form-data parser: bodies arrive in chunks of any size
// and part contents are handed on as they come, never held whole.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Talvex::Sim {

struct PartHeaders {
    std::vector<std::pair<std::string, std::string>> fields;  // as sent, unfolded
    std::string name;                                         // Content-Disposition name
    std::string filename;                                     // Content-Disposition filename (empty: a plain field)
    bool hasFilename = false;
    std::string contentType;  // empty when the part has none
};

class MultipartSink {
public:
    virtual ~MultipartSink() = default;
    virtual bool BeginPart(const PartHeaders& headers) = 0;
    virtual bool PartData(const char* data, size_t size) = 0;
    virtual bool EndPart() = 0;
};

class MultipartParser {
public:
    static constexpr size_t kMaxHeaderBytes = 16384;

    MultipartParser(const std::string& boundary, MultipartSink& sink);
    // False once the body is malformed or the sink refused data; Error() says why.
    bool Feed(const char* data, size_t size);
    // True when the closing delimiter was seen and nothing went wrong.
    bool Finish();
    const std::string& Error() const { return error_; }

private:
    enum class State { kPreamble, kAfterDelimiter, kHeaders, kContent, kEpilogue, kFailed };
    bool Fail(const std::string& why);
    bool Step(bool& progressed);
    bool ParseHeaders(const std::string& block);

    std::string delimiter_;  // CRLF "--" boundary
    MultipartSink& sink_;
    State state_ = State::kPreamble;
    std::string buffer_;
    std::string error_;
    size_t parts_ = 0;
};

// The boundary parameter of a Content-Type value; empty when the type is not
// multipart/form-data or names no boundary.
std::string MultipartBoundary(const std::string& contentType);

}  // namespace Talvex::Sim
