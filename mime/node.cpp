#include "mime/node.h"

namespace mimepp {

void Node::FromString(std::string text) {
    text_ = std::move(text);
    text_released_ = false;
    modified_ = false;
    MarkParentsModified();
}

void Node::MarkModified() {
    for (Node* n = this; n != nullptr; n = n->parent_) n->modified_ = true;
}

}  // namespace mimepp
