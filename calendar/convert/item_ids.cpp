// The identifiers of a converted item and the zone of each invite, and the
// texts and MIME form an invite takes from its message.
#include <chrono>

#include "calendar/convert/conversion_p.h"
#include "calendar/uid.h"
#include "core/guid.h"
#include "core/log.h"
#include "platform/text/codepage.h"
#include "store/bodies.h"
#include "store/message_to_mime.h"

namespace Talvex::Mail::Convert {

// Builds the zone from the store's structure and description texts with the current time in
// seconds since 1970. It then adds a zone under that id to the invite and copies every field of
// the built zone over it, so the returned reference is the invite's own copy.
TimezoneDef& AddItemZone(Invite& invite, const std::optional<std::string>& structure,
                         const std::optional<std::string>& description) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    const TimezoneDef zone = StoreTimezoneDef(view(structure), view(description), now);
    TimezoneDef& tz = invite.AddTimezone(zone.id);
    tz = zone;
    return tz;
}

TimezoneDef& CopyZone(Invite& invite, const TimezoneDef& zone) {
    TimezoneDef& tz = invite.AddTimezone(zone.id);
    tz = zone;
    return tz;
}

// The UID comes from the global object id when there is one and it yields text. Otherwise a
// generated GUID, cut to 128 characters, is used; if that is empty too, the warning is logged and
// the UID stays empty.
void SetUid(CalendarItem& item, const std::optional<std::string>& globalObjectId) {
    item.uid = globalObjectId ? UidFromGlobalObjectId(*globalObjectId) : std::string();
    if (!item.uid.empty()) return;
    LogMessage("**INFO** Appointment UID could not be set.Using generated one.");
    item.uid = GetGUID().substr(0, 128);
    if (item.uid.empty()) LogMessage("**WARNING** Appointment UID could not be set.Failed to generate GUID.");
}

// The plain body is copied as it is, while the HTML body is converted from the message's code page
// to UTF-8.
void FillDescription(Invite& invite, MAPI::MapiMessage& message, const ConversionContext& context) {
    const MAPI::MailBodies bodies = MAPI::ChooseBodies(message);
    if (bodies.plain) invite.plainDescription = *bodies.plain;
    if (bodies.html) {
        std::string html;
        Platform::CodePageToUtf8(*bodies.html, message.CodePage(), html);
        invite.htmlDescription = std::move(html);
    }
    // With no session the MIME form is left untouched, so the invite carries no attachments from
    // it.
    if (!context.session) return;
    // The invite's attachments come out of its message's MIME form.
    try {
        invite.mime.FromString(MAPI::ToMimeText(message, *context.session));
        invite.mime.Parse();
    } catch (const TalvexException& e) {
        // A failed MIME conversion is only logged, so the conversion still goes on with the
        // descriptions already set.
        LogMessage("OOMApptToTalvexAppt::ProcessInv() - the message could not be written as MIME: %s", e.Message());
    }
}

}  // namespace Talvex::Mail::Convert
