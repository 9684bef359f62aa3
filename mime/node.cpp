/*
 * FromString sets new text, marks the node unmodified and marks only its ancestors modified;
 * MarkModified marks the whole chain up to the root.
 */
#include "mime/node.h"

namespace Talvex::Mime {

void Node::FromString(std::string text) {
    text_ = std::move(text);
    textReleased_ = false;
    modified_ = false;
    MarkParentsModified();
}

void Node::MarkModified() {
    for (Node* n = this; n != nullptr; n = n->parent_) n->modified_ = true;
}

}  // namespace Talvex::Mime
