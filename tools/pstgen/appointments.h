// Appointments, meetings and meeting requests as Outlook stores them: times
// in UTC plus the time-zone blobs, the recurrence blob, exceptions as hidden
// embedded messages, attendees as recipients.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/addresses.h"
#include "tools/pstgen/recurrence.h"
#include "tools/pstgen/time_zones.h"

namespace Talvex::PstGen {

struct Attendee {
    Address address;
    int type = 1;         // 1 required, 2 optional, 3 resource
    int trackStatus = 0;  // 0 none, 2 tentative, 3 accepted, 4 declined, 5 not responded
};

// A changed occurrence; times are FILETIME ticks (UTC).
struct ExceptionFields {
    int64_t originalDay = 0;  // local day number of the occurrence it replaces
    int64_t start = 0, end = 0;
    std::optional<std::string> subject, location, body;
    std::optional<int> busyStatus, reminderMinutes;
    std::optional<bool> allDay;
};

struct AppointmentFields {
    int64_t start = 0, end = 0;  // FILETIME ticks (UTC)
    TimeZone zone;
    std::string location;
    bool allDay = false;
    int busyStatus = 2;        // 0 free, 1 tentative, 2 busy, 3 out of office, 4 working elsewhere
    int reminderMinutes = -1;  // none
    std::optional<Address> organizer;
    std::vector<Attendee> attendees;
    bool request = false;  // a meeting request received, not the organizer's appointment
    std::string uid;       // iCalendar UID: a "vCal-Uid" global object id; else an Outlook-style one
    uint64_t idSeed = 0;   // makes the Outlook-style global object id
    std::optional<Recurrence> recurrence;
    std::vector<ExceptionFields> exceptions;
    std::vector<int64_t> deletedDays;
};

// Turns `m` (subject and body already set) into the appointment.
void MakeAppointment(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const AppointmentFields& a);

// PidLidGlobalObjectId: for the whole series (day 0) or one occurrence.
std::string GlobalObjectId(const AppointmentFields& a, int64_t occurrenceDay);

}  // namespace Talvex::PstGen
