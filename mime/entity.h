#pragma once
#include <memory>
#include <string>

#include "mime/body.h"
#include "mime/headers.h"

namespace Talvex::Mime {

// Headers plus Body. Text form: the header fields, an empty line, the body.
class Entity : public Node {
public:
    Entity();

    Headers& GetHeaders() { return headers_; }
    const Headers& GetHeaders() const { return headers_; }
    Body& GetBody() { return body_; }
    const Body& GetBody() const { return body_; }

    // Splits the text at the first empty line into the header block and the
    // body (a text without one is all header block) and parses both.
    void Parse() override;
    // Builds the whole document into the text form; an unmodified parsed
    // entity keeps its text as it was.
    void Assemble() override;

    // Appends the entity's text to out without building it first.
    void WriteTo(std::string& out);
    size_t SizeHint() const;

protected:
    void CopyInto(Entity& other) const;

    Headers headers_;
    Body body_;
};

class Message : public Entity {
public:
    std::unique_ptr<Node> Clone() const override;
};

class BodyPart : public Entity {
public:
    std::unique_ptr<Node> Clone() const override;
};

}  // namespace Talvex::Mime
