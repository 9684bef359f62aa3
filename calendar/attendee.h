// A participant of a calendar component: the organizer or an attendee.
#pragma once

#include <string>

#include "calendar/codes.h"

namespace Talvex::Mail {

struct Attendee {
    std::string displayName;
    std::string address;
    Role role = Role::Required;
    PartStat partStat = PartStat::NeedsAction;
    CuType cuType = CuType::Unknown;
};

}  // namespace Talvex::Mail
