#pragma once
#include <string>
#include <string_view>

#include "mime/node.h"

namespace Talvex::Mime {

// The part of a header field after "name: ". The class is chosen by the
// field name (see Headers). The text form is the unfolded value of a parsed
// field, or the folded text given to SetText; it is regenerated from the
// structure only after a structural change.
class FieldBody : public Node {
public:
    // Sets the text form, folded at column 76 counting from the end of the
    // field name plus 2, and parses it.
    void SetText(std::string_view text);

    void Assemble() override;
    // False when the text did not fit the grammar of this body's class; the
    // structured view is then empty and the text is kept as it stands.
    bool IsParsed() const { return parsed_; }

protected:
    // The text form built from the structure.
    virtual std::string Generate() const = 0;
    // The text form with line folds removed.
    std::string Unfolded() const;
    size_t StartColumn() const;
    // Copies the text and flags into a clone.
    void CopyStateTo(FieldBody& other) const;

    bool parsed_ = true;
};

// Unstructured text (Subject and every field without a structured class).
class Text : public FieldBody {
public:
    void Parse() override { parsed_ = true; }
    std::unique_ptr<Node> Clone() const override;
    // The text with its encoded words decoded into UTF-8 and folds removed.
    std::string Decoded() const;

protected:
    std::string Generate() const override { return text_; }
};

}  // namespace Talvex::Mime
