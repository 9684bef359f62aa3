#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mime/media_type.h"
#include "mime/node.h"

namespace Talvex::Mime {

class Entity;
class BodyPart;
class Message;

// The body of an entity: body parts (multipart), one nested message
// (message/rfc822) or bytes, plus the preamble and epilogue of a multipart.
//
// Bytes come in two forms. SetBytes takes text that is already in its
// transfer encoding and is written as it is. SetContent takes the raw
// content and the encoding to apply; the encoder then writes straight into
// the assembled document, so a large attachment moved in here is copied
// exactly once, by the encoder, on its way to the output.
class Body : public Node {
public:
    Body();
    ~Body() override;

    void AddBodyPart(std::unique_ptr<BodyPart> part);
    size_t BodyPartCount() const { return parts_.size(); }
    BodyPart& BodyPartAt(size_t i) const { return *parts_[i]; }

    void SetMessage(std::unique_ptr<Message> message);
    Message* GetMessage() const { return message_.get(); }

    void SetBytes(std::string encoded);
    void SetContent(std::string raw, TransferEncoding encoding);
    // The stored bytes: encoded text after SetBytes or parsing, raw content
    // after SetContent.
    const std::string& Bytes() const { return bytes_; }
    // The content with the transfer encoding of the owning entity undone.
    std::string Decoded() const;

    const std::string& Preamble() const { return preamble_; }
    void SetPreamble(std::string text);
    const std::string& Epilogue() const { return epilogue_; }
    void SetEpilogue(std::string text);

    // Splits a multipart body at its boundary, parses a nested message/rfc822
    // message, or keeps the text as bytes. Nesting is limited, so hostile
    // input cannot exhaust the stack; deeper levels stay bytes.
    void Parse() override;
    void Assemble() override;
    std::unique_ptr<Node> Clone() const override;
    void CopyFrom(const Body& other);
    // Moves other's whole content (parts, nested message or bytes) here
    // without copying it; other is left empty.
    void TakeFrom(Body& other);

    // Appends the body's text to out.
    void WriteTo(std::string& out);
    size_t SizeHint() const;

    static constexpr int kMaxNesting = 24;
    static constexpr size_t kMaxParts = 10000;

private:
    Entity* Owner() const;
    const MediaType* OwnerType() const;
    int Nesting() const;
    bool ParseMultipart(const std::string& boundary);

    std::vector<std::unique_ptr<BodyPart>> parts_;
    std::unique_ptr<Message> message_;
    std::string bytes_;
    bool rawContent_ = false;
    TransferEncoding contentEncoding_ = TransferEncoding::kUnknown;
    std::string preamble_;
    std::string epilogue_;
    // A parsed close delimiter at the very end of the text had no line end.
    bool closeLineEnd_ = true;
};

}  // namespace Talvex::Mime
