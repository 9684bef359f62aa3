// `m`: one component with its zones, invite, subject, description and
// attachment references.
#include <strings.h>

#include <memory>

#include "calendar/attachments.h"
#include "calendar/request_writer_p.h"
#include "mime/body.h"
#include "mime/headers.h"
#include "mime/media_type.h"
#include "platform/xml/node.h"

namespace Talvex::Mail::Writer {
namespace {

// Builds a text/plain body part from the invite's text and hands its ownership to the message's
// body by moving the pointer in.
void AppendTextPart(Mime::Message& message, const std::string& text) {
    auto part = std::make_unique<Mime::BodyPart>();
    part->GetHeaders().ContentType().SetText("text/plain");
    part->GetBody().SetBytes(text);
    message.GetBody().AddBodyPart(std::move(part));
}

// The new "mp" element is returned so that a caller can nest further parts under it, as the
// multipart/alternative case does.
xmlNodePtr Part(xmlNodePtr parent, const char* contentType) {
    xmlNodePtr mp = Child(parent, "mp");
    Attr(mp, "ct", contentType);
    return mp;
}

// With both descriptions, one multipart/alternative part holds the plain text first and then the
// HTML. With only one, a single part of that type goes straight under `m`. With neither, nothing
// is written.
void WriteDescription(xmlNodePtr m, const Invite& invite) {
    if (invite.plainDescription && invite.htmlDescription) {
        xmlNodePtr alternative = Part(m, "multipart/alternative");
        TextChild(Part(alternative, "text/plain"), "content", *invite.plainDescription);
        TextChild(Part(alternative, "text/html"), "content", *invite.htmlDescription);
    } else if (invite.plainDescription) {
        TextChild(Part(m, "text/plain"), "content", *invite.plainDescription);
    } else if (invite.htmlDescription) {
        // Dropping it would lose the item's only description.
        TextChild(Part(m, "text/html"), "content", *invite.htmlDescription);
    }
}

// Joins the upload ids with commas, skipping null attachments and those without an id: ids "a1",
// "" and "b2" give "a1,b2". No "attach" element is written when no id remains.
void WriteAttachmentIds(xmlNodePtr m, const Invite& invite) {
    std::string ids;
    for (const auto& attachment : invite.attachments) {
        if (!attachment || attachment->uploadId.empty()) continue;
        if (!ids.empty()) ids += ',';
        ids += attachment->uploadId;
    }
    if (!ids.empty()) Attr(Child(m, "attach"), "aid", ids);
}

}  // namespace

// Every attribute written through this helper passes through Xml::CleanText first; TextChild does
// the same for element text.
void Attr(xmlNodePtr node, const char* name, std::string_view value) {
    Xml::SetAttribute(node, name, Xml::CleanText(value));
}

xmlNodePtr Child(xmlNodePtr parent, const char* name) { return Xml::AppendElement(parent, name); }

xmlNodePtr TextChild(xmlNodePtr parent, const char* name, std::string_view text) {
    return Xml::AppendTextElement(parent, name, Xml::CleanText(text));
}

// `invite.First()` is dereferenced unchecked, so the invite must already hold a component; only
// that first component is written.
void WriteComponent(xmlNodePtr holder, Invite& invite, bool exception, bool cancel, const ItemContext& item) {
    const Comp& comp = *invite.First();
    xmlNodePtr m = Child(holder, "m");
    WriteInvite(m, comp, exception, cancel, item);
    if (comp.name && !comp.name->empty()) TextChild(m, "su", *comp.name);

    const std::string contentType = ContentTypeOf(invite.mime);
    // A text/plain MIME form, or an empty text, skips this block and goes straight to the
    // descriptions.
    if (contentType != "text/plain" && !invite.text.empty()) {
        if (contentType == "text/calendar") {
            // The raw calendar text becomes the item's only content; the early return also leaves
            // out the descriptions and the attachment ids.
            TextChild(Part(m, "text/calendar"), "content", invite.text);
            return;
        }
        // This changes the invite's own MIME message, which is why `invite` is taken by non-const
        // reference. Any other content type adds nothing here.
        if (contentType == "multipart/mixed") AppendTextPart(invite.mime, invite.text);
    }
    WriteDescription(m, invite);
    WriteAttachmentIds(m, invite);
}

}  // namespace Talvex::Mail::Writer
