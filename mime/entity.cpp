#include "mime/entity.h"

namespace Talvex::Mime {

Entity::Entity() {
    headers_.SetParent(this);
    body_.SetParent(this);
}

void Entity::Parse() {
    const std::string_view text = text_;
    size_t headerEnd = text.size();
    size_t bodyStart = text.size();
    for (size_t pos = 0; pos < text.size();) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) break;
        const size_t len = eol - pos;
        if (len == 0 || (len == 1 && text[pos] == '\r')) {
            headerEnd = pos;
            bodyStart = eol + 1;
            break;
        }
        pos = eol + 1;
    }
    headers_.FromString(std::string(text.substr(0, headerEnd)));
    body_.FromString(std::string(text.substr(bodyStart)));
    // A nested entity's text is also its parent's: drop it before the body
    // parses further levels, so each level holds the bytes about once.
    if (parent_ != nullptr) ReleaseText();
    headers_.Parse();
    body_.Parse();
    modified_ = false;
}

void Entity::Assemble() {
    if (!modified_ && !textReleased_) return;
    std::string out;
    out.reserve(SizeHint());
    modified_ = true;  // WriteTo must build, not copy the stale text
    WriteTo(out);
    text_ = std::move(out);
    textReleased_ = false;
    modified_ = false;
}

void Entity::WriteTo(std::string& out) {
    if (!modified_ && !textReleased_) {
        out += text_;
        return;
    }
    // A multipart body creates its boundary parameter before the header block
    // is written.
    if (body_.BodyPartCount() > 0) {
        MediaType& type = headers_.ContentType();
        if (type.Boundary().empty()) type.CreateBoundary(0);
    }
    headers_.Assemble();
    out += headers_.AsString();
    out += kNewline;
    body_.WriteTo(out);
}

size_t Entity::SizeHint() const {
    return headers_.AsString().size() + headers_.FieldCount() * 80 + 2 + body_.SizeHint();
}

void Entity::CopyInto(Entity& other) const {
    other.headers_.CopyFrom(headers_);
    other.body_.CopyFrom(body_);
    other.text_ = text_;
    other.modified_ = modified_;
}

std::unique_ptr<Node> Message::Clone() const {
    auto copy = std::make_unique<Message>();
    CopyInto(*copy);
    return copy;
}

std::unique_ptr<Node> BodyPart::Clone() const {
    auto copy = std::make_unique<BodyPart>();
    CopyInto(*copy);
    return copy;
}

}  // namespace Talvex::Mime
