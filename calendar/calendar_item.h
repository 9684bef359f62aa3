// One appointment or task as it is sent to the server: its uid, the folder
// that receives it, the default invite (the series or the single item), the
// changed occurrences (exceptions) and the deleted ones (cancellations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calendar/invite.h"

namespace Talvex::Mail {

class CalendarItem {
public:
    // Stamped with the current time.
    CalendarItem();
    CalendarItem(const CalendarItem&) = delete;
    CalendarItem& operator=(const CalendarItem&) = delete;

    std::string uid;
    int32_t folderId = 0;
    std::unique_ptr<Invite> defaultInvite = std::make_unique<Invite>();
    std::vector<std::unique_ptr<Invite>> exceptions;
    std::vector<std::unique_ptr<Invite>> cancellations;
    uint64_t creationStamp = 0;  // FILETIME (100 ns since 1601, UTC)

    Invite& AddException();
    Invite& AddCancellation();
    // The attachments of the default invite, the exceptions and the
    // cancellations, in that order.
    std::vector<std::shared_ptr<CalendarAttachment>> Attachments() const;
};

}  // namespace Talvex::Mail
