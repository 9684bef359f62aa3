/*
 * Gives a calendar item its creation stamp, adds exception and cancellation invites that the item
 * owns, and gathers the attachment records of all its invites.
 */
#include "calendar/calendar_item.h"

#include "platform/time/file_time.h"

namespace Talvex::Mail {

CalendarItem::CalendarItem() : creationStamp(Time::FileTimeNow()) {}

Invite& CalendarItem::AddException() {
    exceptions.push_back(std::make_unique<Invite>());
    // The Invite lives on the heap behind its unique_ptr, so this reference stays valid when later
    // additions grow the vector.
    return *exceptions.back();
}

Invite& CalendarItem::AddCancellation() {
    cancellations.push_back(std::make_unique<Invite>());
    return *cancellations.back();
}

std::vector<std::shared_ptr<CalendarAttachment>> CalendarItem::Attachments() const {
    // Copies the shared pointers, so the result and the invites share the same records.
    std::vector<std::shared_ptr<CalendarAttachment>> all(defaultInvite->attachments);
    for (const auto* list : {&exceptions, &cancellations})
        for (const auto& invite : *list) all.insert(all.end(), invite->attachments.begin(), invite->attachments.end());
    return all;
}

}  // namespace Talvex::Mail
