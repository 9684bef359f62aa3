// Shared by the request builder's files: the pieces of one request as they
// are written, and small XML helpers that clean every text on its way in.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar_item.h"
#include "platform/text/ascii.h"

namespace Talvex::Mail::Writer {

// Attribute and child element; texts cleaned for XML 1.0 (control
// characters become spaces).
void Attr(xmlNodePtr node, const char* name, std::string_view value);
xmlNodePtr Child(xmlNodePtr parent, const char* name);
xmlNodePtr TextChild(xmlNodePtr parent, const char* name, std::string_view text);
using Platform::EqualsNoCase;

struct ItemContext {
    const std::string& uid;
    int64_t now;  // seconds since 1970, UTC
};

// `m` for the first component of `invite`: zones, inv, su, mp, attach.
void WriteComponent(xmlNodePtr holder, Invite& invite, bool exception, bool cancel, const ItemContext& item);

// inv, appended to `m`; zone elements go into `m` before it.
void WriteInvite(xmlNodePtr m, const Comp& comp, bool exception, bool cancel, const ItemContext& item);

// The zones of a component's dates: the start's (also for the exception id)
// and the end's, each usable or null.
struct DateZones {
    const TimezoneDef* start = nullptr;
    const TimezoneDef* end = nullptr;
};
// For a recurring component or an exception: adds the `tz` elements of its
// zones before `inv`. Returns the zones its dates are written in.
DateZones WriteZones(xmlNodePtr inv, const Comp& comp, bool exception);

// The end of a series as far as the rules say (R): none when the component
// does not recur, +infinity when it never ends.
std::optional<double> WriteRecurrence(xmlNodePtr inv, const Comp& comp);

}  // namespace Talvex::Mail::Writer
