/*
 * Gives header field bodies their text form. SetText folds the given text from the column after
 * the field name and then parses it, while Assemble refolds generated text only after a change.
 */
#include "mime/field_body.h"

#include "mime/encoded_word.h"
#include "mime/headers.h"
#include "mime/internal/lex.h"

namespace Talvex::Mime {

void FieldBody::SetText(std::string_view text) {
    FromString(Lex::Fold(text, StartColumn(), false));
    Parse();
    modified_ = false;
}

void FieldBody::Assemble() {
    if (!modified_) return;
    text_ = Lex::Fold(Generate(), StartColumn(), true);
    modified_ = false;
}

std::string FieldBody::Unfolded() const {
    std::string out;
    out.reserve(text_.size());
    for (char c : text_)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

size_t FieldBody::StartColumn() const {
    const auto* field = dynamic_cast<const Field*>(parent_);
    // The body starts after the name and ": ", so a Subject body starts at column 9; a body
    // without a Field parent starts at 0.
    return field != nullptr ? field->Name().size() + 2 : 0;
}

void FieldBody::CopyStateTo(FieldBody& other) const {
    other.text_ = text_;
    other.modified_ = modified_;
    other.parsed_ = parsed_;
}

std::unique_ptr<Node> Text::Clone() const {
    auto copy = std::make_unique<Text>();
    CopyStateTo(*copy);
    return copy;
}

std::string Text::Decoded() const { return EncodedWord::DecodeText(Unfolded()); }

}  // namespace Talvex::Mime
