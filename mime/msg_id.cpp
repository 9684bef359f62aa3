/*
 * Builds, renders and reads a message identifier of the form "<local@domain>". The setters and
 * CreateDefault change the two fields and mark this node and its ancestors modified. Generate
 * turns the fields back into text. Parse first clears the fields, then reads the unfolded text
 * leniently, and sets parsed_ to false when the identifier is malformed. Clone copies the fields
 * and the shared node state.
 */
#include "mime/msg_id.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "mime/internal/lex.h"

namespace Talvex::Mime {
namespace {

std::atomic<unsigned> g_idCounter{0};

// Digits come out least significant first and are inserted at the front; 0 gives "0", and 72 gives
// "20" (72 % 36 = 0, then 2 % 36 = 2).
std::string ToBase36(unsigned long long v) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), digits[v % 36]);
        v /= 36;
    } while (v != 0);
    return s;
}

}  // namespace

void MsgId::SetLocalPart(std::string localPart) {
    localPart_ = std::move(localPart);
    MarkModified();
}

void MsgId::SetDomain(std::string domain) {
    domain_ = std::move(domain);
    MarkModified();
}

void MsgId::CreateDefault() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Microseconds since the epoch, the process id and a process-wide atomic counter, each in base
    // 36 and joined by dots; the counter keeps two ids made in the same microsecond apart.
    localPart_ = ToBase36(static_cast<unsigned long long>(micros)) + "." +
                 ToBase36(static_cast<unsigned long long>(getpid())) + "." + ToBase36(++g_idCounter);
    // The buffer is zeroed and one byte short is passed, so the name stays terminated even when
    // gethostname truncates it.
    char host[256] = {};
    domain_ = gethostname(host, sizeof(host) - 1) == 0 && host[0] != 0 ? host : "unknown.host";
    MarkModified();
}

std::string MsgId::Generate() const {
    // Both parts empty gives an empty text rather than "<>".
    if (localPart_.empty() && domain_.empty()) return {};
    return "<" + localPart_ + (domain_.empty() ? "" : "@" + domain_) + ">";
}

void MsgId::Parse() {
    localPart_.clear();
    domain_.clear();
    const std::string text = Unfolded();
    const std::string_view id = Lex::Trim(text);
    parsed_ = true;
    if (!id.empty()) {
        // Lenient: angle brackets optional, anything after ">" ignored.
        std::string_view inner = id;
        if (inner.front() == '<') {
            const size_t close = inner.find('>');
            // Without a ">", everything after "<" is kept; "<a@b>x" has close = 4 and becomes
            // "a@b".
            inner = inner.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        }
        // The last "@" splits, so "a@b@c" gives local part "a@b" and domain "c".
        const size_t at = inner.rfind('@');
        // "<>" or an id containing blanks or brackets leaves both fields empty and only the text
        // form.
        if (inner.empty() || inner.find_first_of(" \t<>") != std::string_view::npos) {
            parsed_ = false;
        } else if (at == std::string_view::npos) {
            localPart_ = std::string(inner);
        } else {
            localPart_ = std::string(inner.substr(0, at));
            domain_ = std::string(inner.substr(at + 1));
        }
    }
    modified_ = false;
}

std::unique_ptr<Node> MsgId::Clone() const {
    auto copy = std::make_unique<MsgId>();
    copy->localPart_ = localPart_;
    copy->domain_ = domain_;
    CopyStateTo(*copy);
    return copy;
}

}  // namespace Talvex::Mime
