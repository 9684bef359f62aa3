/*
 * Reads appointment and task messages into the item structs the object model hands out, and gives
 * their recurrence patterns. Each Read function makes two property reads: a plain GetProps for a
 * few tagged properties, then GetNamedValues for the named ones, whose results come back in the
 * order of the name lists, so the Appt and Task enumerators index them. A slot that holds an error
 * or lies past the end of the vector leaves the field at its default, through Has, Take and
 * TakeText. Appointment instants are moved onto the machine's clock, while task dates stay the
 * dates the store wrote. GetRecurrencePattern parses the blob copied onto the item.
 */
#include "platform/oom/appointment_item.h"

#include <cmath>

#include "platform/oom/named_values.h"
#include "platform/time/file_time.h"
#include "platform/time/local_zone.h"
#include "platform/time/ole_date.h"

namespace Talvex::Oom {

using namespace Platform::Mapi;

namespace {

// The plain start and end tags are read only as a fallback when the named whole start or end is
// missing.
constexpr uint32_t PR_START_DATE = 0x00600040;
constexpr uint32_t PR_END_DATE = 0x00610040;

// The properties every appointment view reads, in one GetProps.
enum Appt : size_t {
    // Each enumerator is the index of its entry in AppointmentNames, 17 of them in the same order,
    // so a new property must go into both lists at the same position.
    kStartWhole,
    kEndWhole,
    kDuration,
    kSubType,
    kRecurring,
    kResponse,
    kBusy,
    kState,
    kLocation,
    kTzStruct,
    kTzDescription,
    kRecur,
    kReplaceTime,
    kReminderSet,
    kReminderDelta,
    kPrivate,
    kGlobalObjectId,
    kApptCount
};

// Built once on first call as a function-local static and shared by every reader; each entry's
// type is the type GetNamedValues asks for, which decides whether the value arrives in .i, .s or
// .d.
const std::vector<NamedTag>& AppointmentNames() {
    static const std::vector<NamedTag> names = {
        {&PSETID_Appointment, 0x820D, PT_SYSTIME}, {&PSETID_Appointment, 0x820E, PT_SYSTIME},
        {&PSETID_Appointment, 0x8213, PT_LONG},    {&PSETID_Appointment, 0x8215, PT_BOOLEAN},
        {&PSETID_Appointment, 0x8223, PT_BOOLEAN}, {&PSETID_Appointment, 0x8218, PT_LONG},
        {&PSETID_Appointment, 0x8205, PT_LONG},    {&PSETID_Appointment, 0x8217, PT_LONG},
        {&PSETID_Appointment, 0x8208, PT_UNICODE}, {&PSETID_Appointment, 0x8233, PT_BINARY},
        {&PSETID_Appointment, 0x8234, PT_UNICODE}, {&PSETID_Appointment, 0x8216, PT_BINARY},
        {&PSETID_Appointment, 0x8228, PT_SYSTIME}, {&PSETID_Common, 0x8503, PT_BOOLEAN},
        {&PSETID_Common, 0x8501, PT_LONG},         {&PSETID_Common, 0x8506, PT_BOOLEAN},
        {&PSETID_Meeting, 0x0003, PT_BINARY},
    };
    return names;
}

// Indexes TaskNames the same way, 14 entries in matching order.
enum Task : size_t {
    kTaskStart,
    kTaskDue,
    kTaskCompletedDate,
    kTaskRecurring,
    kTaskOwner,
    kTaskStatus,
    kTaskPercent,
    kTaskComplete,
    kTaskActual,
    kTaskEstimated,
    kTaskRecur,
    kCompanies,
    kMileage,
    kBilling,
    kTaskCount
};

const std::vector<NamedTag>& TaskNames() {
    static const std::vector<NamedTag> names = {
        {&PSETID_Task, 0x8104, PT_SYSTIME},   {&PSETID_Task, 0x8105, PT_SYSTIME},
        {&PSETID_Task, 0x810F, PT_SYSTIME},   {&PSETID_Task, 0x8126, PT_BOOLEAN},
        {&PSETID_Task, 0x811F, PT_UNICODE},   {&PSETID_Task, 0x8101, PT_LONG},
        {&PSETID_Task, 0x8102, PT_DOUBLE},    {&PSETID_Task, 0x811C, PT_BOOLEAN},
        {&PSETID_Task, 0x8110, PT_LONG},      {&PSETID_Task, 0x8111, PT_LONG},
        {&PSETID_Task, 0x8116, PT_BINARY},    {&PSETID_Common, 0x8539, PT_MV_UNICODE},
        {&PSETID_Common, 0x8534, PT_UNICODE}, {&PSETID_Common, 0x8535, PT_UNICODE},
    };
    return names;
}

// A slot counts only when GetProps returned that many values and the value is not an error, so a
// short result and a missing property both keep the field's default.
bool Has(const std::vector<PropValue>& v, size_t i) { return i < v.size() && !v[i].IsError(); }

template <typename T>
void Take(const std::vector<PropValue>& v, size_t i, T& field) {
    // Every type taken here is read from the integer member .i, booleans included; the cast to
    // bool turns any nonzero value into true.
    if (Has(v, i)) field = static_cast<T>(v[i].i);
}
void TakeText(const std::vector<PropValue>& v, size_t i, std::optional<std::string>& field) {
    // Used for text and binary alike: the binary values in the name lists (time zone structure,
    // recurrence blob, global object id) land here as their raw bytes.
    if (Has(v, i)) field = v[i].s;
}

// The machine's clock, as the object model hands out instants.
double LocalOleDate(int64_t utc) {
    // When the zone conversion yields no wall time, the field gets kNoOomDate, the same value as
    // an absent date.
    const std::optional<int64_t> wall = Time::UtcToLocal(utc);
    return wall ? Time::SecondsToOleDate(*wall) : kNoOomDate;
}

HRESULT ReadPlain(Message& message, const std::vector<uint32_t>& tags, std::vector<PropValue>& values) {
    const HRESULT hr = message.GetProps(tags, 0, values);
    // Padded to one slot per tag so callers can index by each tag's position in the list; the
    // result code is returned as GetProps gave it.
    values.resize(tags.size());
    return hr;
}

}  // namespace

double TaskDateFromFileTime(int64_t fileTime) {
    const int64_t seconds = Time::FileTimeToSeconds(fileTime);
    // Floor division, so instants before 1970 land on the right day: -3600 seconds gives 0 from
    // the division and a negative remainder, so day becomes -1 (1969-12-31). 90000 seconds gives
    // day 1, and any time of day is dropped.
    const int64_t day = seconds / 86400 - (seconds % 86400 < 0);
    return Time::SecondsToOleDate(day * 86400);
}

HRESULT ReadAppointment(Message& message, AppointmentItem& out) {
    std::vector<PropValue> plain;
    // The plain slots are 0 subject, 1 message class, 2 start date, 3 end date, the indices used
    // below.
    HRESULT hr = ReadPlain(message, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_START_DATE, PR_END_DATE}, plain);
    if (Failed(hr)) return hr;
    std::vector<PropValue> v;
    hr = GetNamedValues(message, AppointmentNames(), v);
    if (Failed(hr)) return hr;
    if (Has(plain, 0)) out.subject = plain[0].s;
    if (Has(plain, 1)) out.messageClass = plain[1].s;

    // The whole start and end; the plain start and end dates of older writers.
    const PropValue* start = Has(v, kStartWhole) ? &v[kStartWhole] : Has(plain, 2) ? &plain[2] : nullptr;
    const PropValue* end = Has(v, kEndWhole) ? &v[kEndWhole] : Has(plain, 3) ? &plain[3] : nullptr;
    // The UTC copies stay on the item for comparisons between instants; only start and end are
    // moved onto the local clock.
    if (start) out.startUtc = Time::FileTimeToSeconds(start->i);
    if (end) out.endUtc = Time::FileTimeToSeconds(end->i);
    if (out.startUtc) out.start = LocalOleDate(*out.startUtc);
    if (out.endUtc) out.end = LocalOleDate(*out.endUtc);
    // A stored duration wins; otherwise it is the whole minutes between the UTC instants: 10:00 to
    // 11:30 is 5400 seconds, 90 minutes, and a 90-second gap truncates to 1.
    if (Has(v, kDuration)) out.duration = static_cast<int32_t>(v[kDuration].i);
    else if (out.startUtc && out.endUtc) out.duration = static_cast<int32_t>((*out.endUtc - *out.startUtc) / 60);

    // The subtype value is taken directly as the all-day flag.
    Take(v, kSubType, out.allDayEvent);
    Take(v, kResponse, out.responseStatus);
    Take(v, kBusy, out.busyStatus);
    Take(v, kState, out.meetingStatus);
    TakeText(v, kLocation, out.location);
    TakeText(v, kTzStruct, out.timeZoneStruct);
    TakeText(v, kTzDescription, out.timeZoneDescription);
    TakeText(v, kRecur, out.recurrenceBlob);
    TakeText(v, kGlobalObjectId, out.globalObjectId);
    // Kept in UTC seconds, not converted, because FindExceptionMessage compares it with a UTC
    // instant.
    if (Has(v, kReplaceTime)) out.exceptionReplaceTimeUtc = Time::FileTimeToSeconds(v[kReplaceTime].i);
    Take(v, kReminderSet, out.reminderSet);
    Take(v, kReminderDelta, out.reminderMinutesBeforeStart);
    Take(v, kPrivate, out.isPrivate);
    // The flag alone or the blob alone: either makes a series, as the object
    // model's IsRecurring answers for both.
    out.isRecurring = (Has(v, kRecurring) && v[kRecurring].i != 0) || out.recurrenceBlob.has_value();
    // A named value that cannot be read never fails the call; only the two reads above return a
    // failure.
    return S_OK;
}

HRESULT ReadTask(Message& message, TaskItem& out) {
    std::vector<PropValue> plain;
    // PR_IMPORTANCE fills importance, which stays 1 when the message lacks it.
    HRESULT hr = ReadPlain(message, {PR_SUBJECT_W, PR_IMPORTANCE}, plain);
    if (Failed(hr)) return hr;
    std::vector<PropValue> v;
    hr = GetNamedValues(message, TaskNames(), v);
    if (Failed(hr)) return hr;
    if (Has(plain, 0)) out.subject = plain[0].s;
    Take(plain, 1, out.importance);
    if (Has(v, kTaskStart)) out.startDate = TaskDateFromFileTime(v[kTaskStart].i);
    if (Has(v, kTaskDue)) out.dueDate = TaskDateFromFileTime(v[kTaskDue].i);
    if (Has(v, kTaskCompletedDate)) out.dateCompleted = TaskDateFromFileTime(v[kTaskCompletedDate].i);
    TakeText(v, kTaskOwner, out.owner);
    Take(v, kTaskStatus, out.status);
    // A NaN or infinite percentage is ignored, leaving the default 0.
    if (Has(v, kTaskPercent) && std::isfinite(v[kTaskPercent].d)) out.percentComplete = v[kTaskPercent].d;
    Take(v, kTaskComplete, out.complete);
    Take(v, kTaskActual, out.actualWork);
    Take(v, kTaskEstimated, out.estimatedWork);
    TakeText(v, kTaskRecur, out.recurrenceBlob);
    if (Has(v, kCompanies)) {
        std::string joined;
        // Joined with "; " and no separator before the first: {"A", "B"} gives "A; B". A leading
        // empty string adds nothing, so {"", "B"} gives "B", and an empty list still sets
        // companies to an empty string.
        for (const std::string& c : v[kCompanies].mvs) joined += (joined.empty() ? "" : "; ") + c;
        out.companies = joined;
    }
    TakeText(v, kMileage, out.mileage);
    TakeText(v, kBilling, out.billing);
    // Same rule as for appointments: the flag or the blob alone makes the task recurring.
    out.isRecurring = (Has(v, kTaskRecurring) && v[kTaskRecurring].i != 0) || out.recurrenceBlob.has_value();
    return S_OK;
}

namespace {

// Three outcomes: no blob, a blob the reader refuses (its error text is passed on), or the pattern
// built from the parsed blob.
PatternResult PatternOf(const std::optional<std::string>& blob, BlobKind kind) {
    if (!blob) return {std::nullopt, "the item has no recurrence blob"};
    BlobResult read = ReadRecurrenceBlob(*blob, kind);
    if (!read.blob) return {std::nullopt, read.error};
    return PatternFromBlob(std::move(*read.blob));
}

}  // namespace

// The kind decides whether the reader expects the appointment part with its exception records
// after the pattern; task blobs are read as the pattern alone.
PatternResult GetRecurrencePattern(const AppointmentItem& item) {
    return PatternOf(item.recurrenceBlob, BlobKind::Appointment);
}
PatternResult GetRecurrencePattern(const TaskItem& item) { return PatternOf(item.recurrenceBlob, BlobKind::Task); }

}  // namespace Talvex::Oom
