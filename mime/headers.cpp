/*
 * Turns a header block into fields and back. NewFieldBody picks each field's body class from its
 * name. Field splits its stored line at the colon, unfolds the value and hands it to that body.
 * Headers cuts the block into fields at each line not beginning with a blank. Each level sets its
 * children's parent and parses them after storing their text; on Assemble it rebuilds its own text
 * from the children only when it is flagged modified, and otherwise keeps the stored text byte for
 * byte.
 */
#include "mime/headers.h"

#include "mime/address.h"
#include "mime/date_time.h"
#include "mime/internal/charset.h"
#include "mime/media_type.h"
#include "mime/msg_id.h"

namespace Talvex::Mime {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (EqualsNoCase(name, n)) return true;
    return false;
}

// The name of a field line, or empty when the line is not a field.
std::string_view FieldName(std::string_view line) {
    // Trailing blanks before the colon are trimmed, so "Subject : Hi" gives "Subject". A name
    // holding a space, control or non-ASCII byte, like "X Y: z", gives empty, and the line becomes
    // a garbage field.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;  // "Subject :" (obsolete form)
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c >= 0x7F) return {};
    }
    return line.substr(0, end);
}

}  // namespace

std::unique_ptr<FieldBody> NewFieldBody(std::string_view name) {
    if (IsOneOf(name, {"to", "cc", "bcc", "from", "reply-to", "resent-to", "resent-cc", "resent-bcc", "resent-from",
                       "resent-reply-to"}))
        return std::make_unique<AddressList>();
    if (IsOneOf(name, {"sender", "resent-sender"})) return std::make_unique<Mailbox>();
    if (EqualsNoCase(name, "return-path")) {
        auto box = std::make_unique<Mailbox>();
        box->SetAlwaysAngle(true);
        return box;
    }
    if (IsOneOf(name, {"message-id", "content-id", "resent-message-id"})) return std::make_unique<MsgId>();
    if (IsOneOf(name, {"date", "resent-date"})) return std::make_unique<DateTime>();
    if (EqualsNoCase(name, "received")) return std::make_unique<Stamp>();
    if (EqualsNoCase(name, "content-type")) return std::make_unique<MediaType>();
    if (EqualsNoCase(name, "content-transfer-encoding")) return std::make_unique<TransferEncodingType>();
    if (EqualsNoCase(name, "content-disposition")) return std::make_unique<DispositionType>();
    return std::make_unique<Text>();
}

// body_ is built from name_, not from the moved-from parameter; this depends on name_ being
// declared before body_.
Field::Field(std::string name) : name_(std::move(name)), body_(NewFieldBody(name_)) { body_->SetParent(this); }

void Field::Parse() {
    const std::string_view name = FieldName(text_);
    std::string_view value = text_;
    // With no name, the whole line becomes the body text and the body object is kept as it was.
    if (name.empty()) {
        name_.clear();
    } else {
        // A field with the same name keeps its body object and reparses it; a new name gets a
        // fresh body of the class for that name.
        if (name != name_) {
            name_ = std::string(name);
            body_ = NewFieldBody(name_);
            body_->SetParent(this);
        }
        value.remove_prefix(value.find(':') + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    }
    // Only CR and LF are removed, so the blank opening a continuation line stays: "a\r\n b"
    // becomes "a b".
    std::string unfolded;
    unfolded.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n') unfolded.push_back(c);
    body_->FromString(std::move(unfolded));
    body_->Parse();
    modified_ = false;
}

void Field::Assemble() {
    body_->Assemble();
    // The body is assembled first either way, but the field line is rebuilt only when this field
    // is flagged; a garbage field writes its body text alone.
    if (!modified_) return;
    text_ = name_.empty() ? body_->AsString() : name_ + ": " + body_->AsString();
    modified_ = false;
}

std::unique_ptr<Node> Field::Clone() const {
    auto copy = std::make_unique<Field>(name_);
    // The static_cast relies on a body's Clone returning its own class. The parent is reset so
    // that the cloned body points at the copy.
    copy->body_.reset(static_cast<Mime::FieldBody*>(body_->Clone().release()));
    copy->body_->SetParent(copy.get());
    copy->text_ = text_;
    copy->modified_ = modified_;
    return copy;
}

Field& Headers::Append(std::unique_ptr<Field> field) {
    field->SetParent(this);
    fields_.push_back(std::move(field));
    MarkModified();
    return *fields_.back();
}

// Garbage fields are skipped, so their empty name never matches; only the first match is returned.
Field* Headers::FindField(std::string_view name) const {
    for (const auto& f : fields_)
        if (!f->IsGarbage() && EqualsNoCase(f->Name(), name)) return f.get();
    return nullptr;
}

Mime::FieldBody& Headers::FieldBody(std::string_view name) {
    if (Field* f = FindField(name)) return f->Value();
    return Append(std::make_unique<Field>(std::string(name))).Value();
}

Field& Headers::AddField(std::string_view name, std::string_view text) {
    Field& f = Append(std::make_unique<Field>(std::string(name)));
    f.Value().SetText(text);
    return f;
}

size_t Headers::RemoveField(std::string_view name) {
    const size_t before = fields_.size();
    std::erase_if(fields_, [&](const auto& f) { return !f->IsGarbage() && EqualsNoCase(f->Name(), name); });
    if (fields_.size() != before) MarkModified();
    return before - fields_.size();
}

// Each cast relies on NewFieldBody having given this name's class, which holds because both the
// field lookup and NewFieldBody ignore case.
AddressList& Headers::To() { return static_cast<AddressList&>(FieldBody("To")); }
AddressList& Headers::Cc() { return static_cast<AddressList&>(FieldBody("Cc")); }
AddressList& Headers::Bcc() { return static_cast<AddressList&>(FieldBody("Bcc")); }
AddressList& Headers::From() { return static_cast<AddressList&>(FieldBody("From")); }
AddressList& Headers::ReplyTo() { return static_cast<AddressList&>(FieldBody("Reply-To")); }
Mailbox& Headers::Sender() { return static_cast<Mailbox&>(FieldBody("Sender")); }
DateTime& Headers::Date() { return static_cast<DateTime&>(FieldBody("Date")); }
MsgId& Headers::MessageId() { return static_cast<MsgId&>(FieldBody("Message-ID")); }
Mime::Text& Headers::Subject() { return static_cast<Mime::Text&>(FieldBody("Subject")); }
MediaType& Headers::ContentType() { return static_cast<MediaType&>(FieldBody("Content-Type")); }
TransferEncodingType& Headers::ContentTransferEncoding() {
    return static_cast<TransferEncodingType&>(FieldBody("Content-Transfer-Encoding"));
}
DispositionType& Headers::ContentDisposition() {
    return static_cast<DispositionType&>(FieldBody("Content-Disposition"));
}

void Headers::Parse() {
    fields_.clear();
    const std::string_view text = text_;
    std::string raw;  // the current field's lines, joined by CR LF
    auto flush = [&] {
        auto field = std::make_unique<Field>(std::string());
        field->SetParent(this);
        field->FromString(std::move(raw));
        field->Parse();
        fields_.push_back(std::move(field));
        raw.clear();
    };
    bool haveField = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at LF, and a CR before it is dropped; a last line without an LF is still read.
        size_t eol = text.find('\n', pos);
        const size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        if (eol == std::string_view::npos) eol = text.size();
        size_t end = eol;
        if (end > pos && text[end - 1] == '\r') --end;
        const std::string_view line = text.substr(pos, end - pos);
        pos = next;
        // A continuation line is appended with CR LF restored, so the field keeps its folds. A
        // blank-led first line starts its own field and, because its name would hold a blank, ends
        // up as garbage.
        if (haveField && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            raw += "\r\n";
            raw += line;
            continue;
        }
        if (haveField) flush();
        raw.assign(line);
        haveField = true;
    }
    if (haveField) flush();
    modified_ = false;
}

void Headers::Assemble() {
    // Fields are assembled even when the block is not flagged, so each field's own text stays
    // current.
    for (auto& f : fields_) f->Assemble();
    if (!modified_) return;
    text_.clear();
    for (auto& f : fields_) {
        text_ += f->AsString();
        text_ += kNewline;
    }
    modified_ = false;
}

std::unique_ptr<Node> Headers::Clone() const {
    auto copy = std::make_unique<Headers>();
    copy->CopyFrom(*this);
    return copy;
}

void Headers::CopyFrom(const Headers& other) {
    fields_.clear();
    for (const auto& f : other.fields_) {
        // Fields are deep-cloned and re-parented to this block, so the copy shares no nodes with
        // other.
        fields_.push_back(std::unique_ptr<Field>(static_cast<Field*>(f->Clone().release())));
        fields_.back()->SetParent(this);
    }
    text_ = other.text_;
    modified_ = other.modified_;
}

}  // namespace Talvex::Mime
