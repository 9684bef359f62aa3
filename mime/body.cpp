/*
 * Holds and rebuilds the body of a MIME entity: a list of body parts, one nested message, or plain
 * bytes. Parse reads the owner's Content-Type and either cuts text_ at the boundary delimiter
 * lines into parsed BodyParts or parses it as a Message, up to kMaxNesting Entity ancestors;
 * otherwise it keeps the text as bytes. WriteTo writes parts, a message or bytes back out in that
 * order of preference, and Assemble stores that output in text_. Every setter marks the node
 * modified.
 */
#include "mime/body.h"

#include "mime/base64.h"
#include "mime/entity.h"
#include "mime/quoted_printable.h"

namespace Talvex::Mime {
namespace {

// The position of the next delimiter line "--boundary" at or after from:
// at the start of a line and followed by "--", blanks or the line end.
size_t FindDelimiter(std::string_view text, std::string_view delim, size_t from, bool& close, size_t& lineEnd) {
    // A candidate counts only at the start of a line and when followed by "--", blanks or the line
    // end, so with boundary "abc" the line "--abcd" is skipped.
    for (size_t at = text.find(delim, from); at != std::string_view::npos; at = text.find(delim, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        size_t p = at + delim.size();
        close = text.substr(p, 2) == "--";
        if (close) p += 2;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
        if (p < text.size() && text[p] != '\n') continue;
        // lineEnd is just past the '\n', or the text end when the delimiter ends the text.
        lineEnd = p < text.size() ? p + 1 : p;
        return at;
    }
    return std::string_view::npos;
}

}  // namespace

Body::Body() = default;
Body::~Body() = default;

// The owner is the parent only when that parent is an Entity; otherwise Decoded, OwnerType and
// WriteTo fall back to their defaults.
Entity* Body::Owner() const { return dynamic_cast<Entity*>(parent_); }

const MediaType* Body::OwnerType() const {
    Entity* owner = Owner();
    if (owner == nullptr) return nullptr;
    Field* f = owner->GetHeaders().FindField("Content-Type");
    return f != nullptr ? dynamic_cast<const MediaType*>(&f->Value()) : nullptr;
}

// Counts only Entity ancestors, and Parse compares the count with kMaxNesting to limit nested
// multiparts and messages.
int Body::Nesting() const {
    int depth = 0;
    for (const Node* n = parent_; n != nullptr; n = n->Parent())
        if (dynamic_cast<const Entity*>(n) != nullptr) ++depth;
    return depth;
}

void Body::AddBodyPart(std::unique_ptr<BodyPart> part) {
    // The parent is set before the part is stored, so it can reach the owning entity.
    part->SetParent(this);
    parts_.push_back(std::move(part));
    MarkModified();
}

void Body::SetMessage(std::unique_ptr<Message> message) {
    if (message) message->SetParent(this);
    message_ = std::move(message);
    MarkModified();
}

void Body::SetBytes(std::string encoded) {
    bytes_ = std::move(encoded);
    rawContent_ = false;
    MarkModified();
}

void Body::SetContent(std::string raw, TransferEncoding encoding) {
    bytes_ = std::move(raw);
    rawContent_ = true;
    contentEncoding_ = encoding;
    MarkModified();
}

std::string Body::Decoded() const {
    if (rawContent_) return bytes_;
    Entity* owner = Owner();
    Field* f = owner != nullptr ? owner->GetHeaders().FindField("Content-Transfer-Encoding") : nullptr;
    const auto* cte = f != nullptr ? dynamic_cast<const TransferEncodingType*>(&f->Value()) : nullptr;
    // Without a Content-Transfer-Encoding field of this type, the bytes come back exactly as
    // stored.
    const TransferEncoding enc = cte != nullptr ? cte->Encoding() : TransferEncoding::k7bit;
    if (enc == TransferEncoding::kBase64) return Base64::Decode(bytes_);
    if (enc == TransferEncoding::kQuotedPrintable) return QuotedPrintable::Decode(bytes_);
    return bytes_;
}

void Body::SetPreamble(std::string text) {
    preamble_ = std::move(text);
    MarkModified();
}

void Body::SetEpilogue(std::string text) {
    epilogue_ = std::move(text);
    MarkModified();
}

bool Body::ParseMultipart(const std::string& boundary) {
    const std::string_view text = text_;
    const std::string delim = "--" + boundary;
    bool close = false;
    size_t lineEnd = 0;
    size_t at = FindDelimiter(text, delim, 0, close, lineEnd);
    if (at == std::string_view::npos) return false;
    // The preamble keeps the line end before the first delimiter, so WriteTo adds a newline only
    // when the preamble does not already end with one.
    preamble_ = std::string(text.substr(0, at));
    while (!close) {
        const size_t start = lineEnd;
        bool nextClose = false;
        size_t nextEnd = 0;
        size_t next = FindDelimiter(text, delim, start, nextClose, nextEnd);
        size_t end = next == std::string_view::npos ? text.size() : next;
        // The line end before a delimiter belongs to the delimiter.
        if (next != std::string_view::npos && end > start && text[end - 1] == '\n') --end;
        // Example: "body\r\n--abc" yields the part text "body".
        if (next != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        auto part = std::make_unique<BodyPart>();
        part->SetParent(this);
        part->FromString(std::string(text.substr(start, end > start ? end - start : 0)));
        // Each part is parsed as soon as it is cut out, with this body as its parent, so its own
        // nesting is counted.
        part->Parse();
        part->ReleaseText();
        parts_.push_back(std::move(part));
        // After kMaxParts parts, everything from the next delimiter on goes unparsed into the
        // epilogue; with no next delimiter there is no epilogue.
        if (next == std::string_view::npos || parts_.size() >= kMaxParts) {
            // Truncated or absurdly split body: what is left stays in the epilogue.
            if (next != std::string_view::npos) epilogue_ = std::string(text.substr(next));
            return true;
        }
        close = nextClose;
        lineEnd = nextEnd;
    }
    epilogue_ = std::string(text.substr(lineEnd));
    // Lets WriteTo reproduce a close delimiter that ends the text without a line end.
    closeLineEnd_ = lineEnd > 0 && text[lineEnd - 1] == '\n';
    return true;
}

void Body::Parse() {
    // Everything is reset so that parsing again keeps nothing from an earlier parse.
    parts_.clear();
    message_.reset();
    preamble_.clear();
    epilogue_.clear();
    closeLineEnd_ = true;
    bytes_.clear();
    rawContent_ = false;
    const MediaType* type = OwnerType();
    const bool nestOk = Nesting() < kMaxNesting;
    bool done = false;
    if (type != nullptr && nestOk && type->IsMultipart() && !type->Boundary().empty()) {
        done = ParseMultipart(type->Boundary());
        // With no delimiter found, the partial results are dropped and the whole text stays as
        // bytes.
        if (!done) {
            parts_.clear();
            preamble_.clear();
            epilogue_.clear();
        }
    } else if (type != nullptr && nestOk && type->IsMessageRfc822()) {
        message_ = std::make_unique<Message>();
        message_->SetParent(this);
        message_->FromString(std::move(text_));
        message_->Parse();
        message_->ReleaseText();
        done = true;
    }
    // In the multipart branch text_ is still intact here because the parts copied substrings; in
    // the message branch it has already been moved.
    if (!done) bytes_ = std::move(text_);
    text_.clear();
    modified_ = false;
}

void Body::Assemble() {
    std::string out;
    out.reserve(SizeHint());
    WriteTo(out);
    text_ = std::move(out);
    modified_ = false;
}

void Body::WriteTo(std::string& out) {
    if (!parts_.empty()) {
        Entity* owner = Owner();
        std::string boundary;
        if (owner != nullptr) {
            MediaType& type = owner->GetHeaders().ContentType();
            boundary = type.Boundary();
            // A multipart without a boundary parameter gets one created on its Content-Type, so
            // the header and the delimiters agree.
            if (boundary.empty()) boundary = type.CreateBoundary(0);
        }
        out += preamble_;
        if (!preamble_.empty() && preamble_.back() != '\n') out += kNewline;
        for (auto& part : parts_) {
            out += "--";
            out += boundary;
            out += kNewline;
            part->WriteTo(out);
            out += kNewline;
        }
        out += "--";
        out += boundary;
        out += "--";
        // The close delimiter gets a line end unless the parsed text ended right after it with no
        // epilogue.
        if (closeLineEnd_ || !epilogue_.empty()) out += kNewline;
        out += epilogue_;
        return;
    }
    if (message_) {
        message_->WriteTo(out);
        return;
    }
    // Bytes from SetBytes or Parse are already encoded and go out as they are; raw content from
    // SetContent is encoded here, straight into out.
    if (!rawContent_) {
        out += bytes_;
    } else if (contentEncoding_ == TransferEncoding::kBase64) {
        Base64::EncodeAppend(bytes_, out);
    } else if (contentEncoding_ == TransferEncoding::kQuotedPrintable) {
        QuotedPrintable::EncodeAppend(bytes_, out);
    } else {
        out += bytes_;
    }
}

size_t Body::SizeHint() const {
    size_t size = preamble_.size() + epilogue_.size() + 128;
    // The constants leave room for delimiter lines and line ends; the sum is only an estimate for
    // reserve, exact only for the Base64 part.
    for (const auto& part : parts_) size += part->SizeHint() + 96;
    if (message_) size += message_->SizeHint();
    if (rawContent_ && contentEncoding_ == TransferEncoding::kBase64) size += Base64::EncodedSize(bytes_.size());
    else if (rawContent_ && contentEncoding_ == TransferEncoding::kQuotedPrintable) size += bytes_.size() * 5 / 4;
    else size += bytes_.size();
    return size;
}

std::unique_ptr<Node> Body::Clone() const {
    auto copy = std::make_unique<Body>();
    copy->CopyFrom(*this);
    return copy;
}

void Body::CopyFrom(const Body& other) {
    parts_.clear();
    for (const auto& part : other.parts_) {
        // Each part is cloned, cast back to BodyPart and given this body as its parent.
        parts_.push_back(std::unique_ptr<BodyPart>(static_cast<BodyPart*>(part->Clone().release())));
        parts_.back()->SetParent(this);
    }
    message_.reset();
    if (other.message_) {
        message_.reset(static_cast<Message*>(other.message_->Clone().release()));
        message_->SetParent(this);
    }
    bytes_ = other.bytes_;
    rawContent_ = other.rawContent_;
    contentEncoding_ = other.contentEncoding_;
    preamble_ = other.preamble_;
    epilogue_ = other.epilogue_;
    closeLineEnd_ = other.closeLineEnd_;
    // text_ and modified_ are copied as well, so the copy is in the same parse state.
    text_ = other.text_;
    modified_ = other.modified_;
}

void Body::TakeFrom(Body& other) {
    parts_ = std::move(other.parts_);
    // The explicit clears leave other empty whatever state the move left it in.
    other.parts_.clear();
    for (auto& part : parts_) part->SetParent(this);
    message_ = std::move(other.message_);
    if (message_) message_->SetParent(this);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    rawContent_ = other.rawContent_;
    contentEncoding_ = other.contentEncoding_;
    preamble_ = std::move(other.preamble_);
    epilogue_ = std::move(other.epilogue_);
    closeLineEnd_ = other.closeLineEnd_;
    other.rawContent_ = false;
    other.preamble_.clear();
    other.epilogue_.clear();
    other.MarkModified();
    MarkModified();
}

}  // namespace Talvex::Mime
