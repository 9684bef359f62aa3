/*
 * Both adders append a heap object to the invite's vector, so the returned references survive
 * later growth.
 */
#include "calendar/invite.h"

namespace Talvex::Mail {

Comp& Invite::AddComponent() {
    components.push_back(std::make_unique<Comp>());
    return *components.back();
}

TimezoneDef& Invite::AddTimezone(std::string id) {
    timezones.push_back(std::make_unique<TimezoneDef>());
    timezones.back()->id = std::move(id);
    return *timezones.back();
}

}  // namespace Talvex::Mail
