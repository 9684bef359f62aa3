#pragma once
// Every piece of a MIME document is a Node that holds two views of itself: the
// text form as it appears in the document and a parsed structure. Parse goes
// from text to structure, Assemble from structure to text. Changing the
// structure marks the node and all its ancestors modified so that the next
// Assemble regenerates exactly the stale texts and nothing else.
#include <memory>
#include <string>

namespace Talvex::Mime {

inline constexpr const char* kNewline = "\r\n";

class Node {
public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node() = default;

    // Text form -> structure. Never throws on malformed text: what does not
    // fit the grammar stays text and the structured view is left empty.
    virtual void Parse() = 0;
    // Structure -> text form, for this node and the modified nodes below it.
    virtual void Assemble() = 0;
    virtual std::unique_ptr<Node> Clone() const = 0;

    const std::string& AsString() const { return text_; }
    // Replaces the text form without parsing it; call Parse() next.
    void FromString(std::string text);
    // Drops the text form of a node whose parent holds the same text, so a
    // parsed document is not stored once per nesting level.
    void ReleaseText() {
        std::string().swap(text_);
        textReleased_ = true;
    }

    bool IsModified() const { return modified_; }
    void MarkModified();
    Node* Parent() const { return parent_; }
    void SetParent(Node* parent) { parent_ = parent; }

protected:
    // Ancestors must regenerate, this node's own text is current.
    void MarkParentsModified() {
        if (parent_ != nullptr) parent_->MarkModified();
    }

    std::string text_;
    Node* parent_ = nullptr;
    bool modified_ = true;
    // The text form was dropped by ReleaseText and must be rebuilt.
    bool textReleased_ = false;
};

}  // namespace Talvex::Mime
