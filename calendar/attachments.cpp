/*
 * Finds the attachment parts of an invite's MIME message and turns each one into a record that is
 * ready for upload. MediaTypeOf and DispositionOf read header fields without changing the entity.
 * RecordOf builds one record: its name, its part header, and its decoded content in a scratch
 * stream. The Invite overload of ExtractAttachments appends the records to the invite and returns
 * them. The CalendarItem overload applies it to the default invite, then each exception, then each
 * cancellation.
 */
#include "calendar/attachments.h"

#include <algorithm>
#include <cctype>

#include "core/format.h"
#include "mime/headers.h"
#include "mime/media_type.h"
#include "platform/text/ascii.h"
#include "rpc/upload.h"

namespace Talvex::Mail {
namespace {

// Read without adding the field that Headers::ContentType() would add.
const Mime::MediaType* MediaTypeOf(const Mime::Entity& entity) {
    const Mime::Field* field = entity.GetHeaders().FindField("Content-Type");
    // A field whose value is not a MediaType, or a type with an empty main part, counts as absent,
    // so the "text/plain" default applies.
    const auto* type = field ? dynamic_cast<const Mime::MediaType*>(&field->Value()) : nullptr;
    return type && !type->Type().empty() ? type : nullptr;
}

const Mime::DispositionType* DispositionOf(const Mime::Entity& entity) {
    const Mime::Field* field = entity.GetHeaders().FindField("Content-Disposition");
    return field ? dynamic_cast<const Mime::DispositionType*>(&field->Value()) : nullptr;
}

std::shared_ptr<CalendarAttachment> RecordOf(const Mime::BodyPart& part, size_t index) {
    auto record = std::make_shared<CalendarAttachment>();
    const std::string filename = DispositionOf(part)->Filename();
    // The index counts every body part, not only attachments: an unnamed third part becomes
    // "attachment-2".
    record->fileName = filename.empty() ? Format("attachment-%d", static_cast<int>(index)) : filename;
    const Mime::MediaType* type = MediaTypeOf(part);
    record->partHeader =
        Rpc::AttachmentPartHeader(record->fileName, type ? type->Type() : "text", type ? type->Subtype() : "plain");
    const std::string content = part.GetBody().Decoded();
    record->content = std::make_shared<Rpc::TempStream>();
    // A failed write returns null, which stops the caller's loop; records appended before it stay
    // on the invite.
    if (!record->content->Write(content.data(), content.size())) return nullptr;
    record->size = record->content->Size();
    return record;
}

}  // namespace

std::string ContentTypeOf(const Mime::Entity& entity) {
    const Mime::MediaType* type = MediaTypeOf(entity);
    return type ? Platform::ToLower(type->Type() + "/" + type->Subtype()) : "text/plain";
}

std::vector<std::shared_ptr<CalendarAttachment>> ExtractAttachments(Invite& invite) {
    std::vector<std::shared_ptr<CalendarAttachment>> added;
    if (ContentTypeOf(invite.mime) != "multipart/mixed") return added;
    const Mime::Body& body = invite.mime.GetBody();
    for (size_t i = 0; i < body.BodyPartCount(); ++i) {
        const Mime::BodyPart& part = body.BodyPartAt(i);
        const Mime::DispositionType* disposition = DispositionOf(part);
        // Parts without a disposition, or with a non-attachment one such as inline, are skipped.
        if (!disposition || !disposition->IsAttachment()) continue;
        std::shared_ptr<CalendarAttachment> record = RecordOf(part, i);
        // break, not continue: every later part of this invite is left out as well.
        if (!record) break;
        invite.attachments.push_back(record);
        added.push_back(std::move(record));
    }
    return added;
}

std::vector<std::shared_ptr<CalendarAttachment>> ExtractAttachments(CalendarItem& item) {
    // defaultInvite is dereferenced unchecked; the result comes in the same order as
    // CalendarItem::Attachments().
    std::vector<std::shared_ptr<CalendarAttachment>> added = ExtractAttachments(*item.defaultInvite);
    for (auto* list : {&item.exceptions, &item.cancellations})
        for (auto& invite : *list) {
            auto more = ExtractAttachments(*invite);
            added.insert(added.end(), more.begin(), more.end());
        }
    return added;
}

}  // namespace Talvex::Mail
