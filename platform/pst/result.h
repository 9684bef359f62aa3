// Errors of the PST reader. Every failure names the node it concerns (0 when
// the file as a whole is at fault) and says what was wrong, so a damaged
// object can be reported and skipped while the rest of the file is read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace Talvex::Pst {

enum class ErrorCode {
    Io,            // the file cannot be opened or mapped
    NotPst,        // wrong magic or unknown version
    Unsupported,   // a valid but unsupported feature (e.g. an encryption method)
    BadChecksum,   // header, page or block CRC mismatch
    BadSignature,  // page/block signature or trailer does not match its reference
    OutOfRange,    // an offset, length or count points outside its container
    BadStructure,  // a structure holds impossible values
    NotFound,      // a node, block, property or row that is not there
    TooDeep,       // a tree deeper than any valid file has, or a loop
};

const char* ErrorCodeName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::BadStructure;
    uint32_t nid = 0;     // node concerned; 0 = the file
    std::string message;  // what was wrong, in English

    // "node 0x200024: block 0x1234 CRC mismatch"
    std::string ToString() const;
};

// "0x1A2B": how node, block and page ids appear in error texts.
std::string Hex(uint64_t value);

inline Error MakeError(ErrorCode code, uint32_t nid, std::string message) {
    return Error{code, nid, std::move(message)};
}

// A value or the error that prevented it. Must be looked at: an ignored
// failure would be a damaged object read as if it were sound.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// For operations that return nothing but may fail.
struct Ok {};
using Status = Result<Ok>;

}  // namespace Talvex::Pst
