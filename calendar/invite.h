// One invite of a calendar item: the series (or single item), one changed
// occurrence or one deleted occurrence. It owns its components (the first is
// the one sent), the zones they refer to, the MIME form of the store message
// (content type and attachments) and the attachment records taken from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/comp.h"
#include "calendar/timezone_def.h"
#include "mime/entity.h"
#include "rpc/byte_stream.h"

namespace Talvex::Mail {

// An attachment to upload before the item is sent: its decoded content, the
// multipart header the upload sends it with, and the upload id the server
// answered (empty until then).
struct CalendarAttachment {
    std::string fileName;
    uint64_t size = 0;
    std::string partHeader;
    std::shared_ptr<Rpc::TempStream> content;
    std::string uploadId;
};

class Invite {
public:
    Invite() = default;
    Invite(const Invite&) = delete;
    Invite& operator=(const Invite&) = delete;

    std::string text;  // the item's own text, sent when the MIME type is text/calendar
    Mime::Message mime;
    std::optional<std::string> plainDescription;
    std::optional<std::string> htmlDescription;
    std::vector<std::unique_ptr<Comp>> components;
    std::vector<std::unique_ptr<TimezoneDef>> timezones;
    std::vector<std::shared_ptr<CalendarAttachment>> attachments;

    // A new component with the initial values; the reference stays valid.
    Comp& AddComponent();
    // A new zone with the id and every number 0, owned by this invite.
    TimezoneDef& AddTimezone(std::string id);
    // The first component, or null.
    Comp* First() const { return components.empty() ? nullptr : components.front().get(); }
};

}  // namespace Talvex::Mail
