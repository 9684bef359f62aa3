// A calendar item as the request that stores it on the server:
// SetAppointmentRequest for an appointment, SetTaskRequest for a task, with
// its default, exception and cancellation components, ready to be appended
// to a batch (Mailbox::AppendToBatch) or sent on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "calendar/calendar_item.h"
#include "rpc/request.h"

namespace Talvex::Mail {

// The kinds of store item the builder takes (the folder walk's item kinds);
// 7 is written as an appointment too.
inline constexpr int kKindAppointment = 5;
inline constexpr int kKindTask = 6;
// The status of an item of any other kind, for which no request is made.
inline constexpr int kStatusNotCalendarItem = 8;

struct RequestOptions {
    // Tag ids, written as `t`; the calendar path sends none.
    std::vector<int64_t> tags;
    // The time (seconds since 1970, UTC) against which an alarm is judged
    // current; the system clock when unset.
    std::optional<int64_t> now;
};

struct BuiltRequest {
    std::unique_ptr<Rpc::SetAppointmentRequest> request;  // null when status is not 0
    int status = 0;
};

// Builds the request. Organizers are aligned first (a series organized by a
// "noorganizer" placeholder takes the organizer of an exception; exceptions
// whose organizer differs take the series' one), which changes the item.
// Throws TalvexException "No default components found." when the default
// invite has no component. Zone problems are logged and the dates written in
// UTC (or, for dates without time, on the machine's clock) instead.
BuiltRequest BuildCalendarRequest(CalendarItem& item, int kind, const RequestOptions& options = {});

}  // namespace Talvex::Mail
