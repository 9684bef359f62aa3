/*
 * Turns an HTML body into plain text: gumbo parses the whole document, FindBody picks its first
 * body element, and Collect walks that subtree depth first, appending text and CRLF line breaks
 * into one string. HtmlToPlainText then trims the breaks at both ends and frees the parse tree, so
 * no node pointer may be used after it returns.
 */
#include <gumbo.h>

#include <cstring>

#include "store/bodies.h"

namespace Talvex::MAPI {

namespace {

// Elements that sit on lines of their own. TD and TH are not here because cells are separated by
// tabs instead.
bool IsBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD: return true;
    default: return false;
    }
}

// Adds a CRLF only when the text so far is non-empty and does not already end in a line feed. So
// "</p><p>" or nested blocks give one break, not two or three.
void EndLine(std::string& out) {
    if (!out.empty() && out.back() != '\n') out += "\r\n";
}

// The rendered text of a node: text runs as they are, a line break for
// <br> and around block elements, nothing of scripts, styles and comments.
void Collect(const GumboNode* node, std::string& out, int depth) {
    if (depth > 200) return;  // hostile nesting
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    // Text goes in unchanged; whitespace runs are not collapsed.
    case GUMBO_NODE_WHITESPACE: out += node->v.text.text; return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD) return;
        if (tag == GUMBO_TAG_BR) {
            out += "\r\n";
            return;
        }
        bool block = IsBlock(tag);
        if (block) EndLine(out);
        const GumboVector& children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            Collect(static_cast<const GumboNode*>(children.data[i]), out, depth + 1);
        if (block) EndLine(out);
        // A cell's tab comes after its content, so a row "<td>a</td><td>b</td>" renders as
        // "a\tb\t" followed by the row's CRLF.
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) out += '\t';
        return;
    }
    default: return;
    }
}

const GumboNode* FindBody(const GumboNode* node) {
    // Text, comment and other leaf nodes cannot hold a body, so only the document and elements are
    // searched. The first body found depth first wins.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BODY) return node;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (auto* b = FindBody(static_cast<const GumboNode*>(children.data[i]))) return b;
    return nullptr;
}

}  // namespace

std::optional<std::string> HtmlToPlainText(const std::string& html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    // A failed parse gives none, and so does a document without a body. A body with no text gives
    // an empty string.
    if (!output) return std::nullopt;
    std::optional<std::string> text;
    if (const GumboNode* body = FindBody(output->document)) {
        text.emplace();
        Collect(body, *text, 0);
        // Breaks around the first and last block are not text.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        size_t start = text->find_first_not_of("\r\n");
        text->erase(0, start == std::string::npos ? text->size() : start);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return text;
}

}  // namespace Talvex::MAPI
