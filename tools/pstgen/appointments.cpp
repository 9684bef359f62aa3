/*
 * Fills an appointment message for pstgen. MakeAppointment writes the times, busy state, reminder,
 * time-zone blobs and global object ids, then hands a recurring item to SetRecurrence, which
 * builds the recurrence blob and one hidden embedded-message attachment per exception. Times
 * arrive as UTC FILETIME ticks. The recurrence records and the exception attachment's replace,
 * start and end times are converted to local minutes through the appointment's TimeZone, while the
 * named properties stay in UTC. Named-property tags come from `store` through Tags, and recipients
 * and attendee lists are written only for meetings.
 */
#include "tools/pstgen/appointments.h"

#include "tools/pstgen/generate.h"
#include "tools/pstgen/item_kinds.h"
#include "tools/pstgen/le_bytes.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

namespace {

const char kExceptionClass[] = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
const char kGoidPrefix[] = "\x04\x00\x00\x00\x82\x00\xE0\x00\x74\xC5\xB7\x10\x1A\x82\xE0\x08";

// Whole minutes; any part below a minute is dropped.
int64_t Minutes(int64_t ticks) { return ticks / kTicksPerMinute; }
int64_t Ticks(int64_t minutes) { return minutes * kTicksPerMinute; }

// Each named property's tag as resolved in this store; built at the start of MakeAppointment and
// passed to every helper.
struct Tags {
    explicit Tags(MemoryStore& s)
        : busy(Named(s, PSETID_Appointment, 0x8205, PT_LONG)),
          intendedBusy(Named(s, PSETID_Appointment, 0x8224, PT_LONG)),
          location(Named(s, PSETID_Appointment, 0x8208, PT_UNICODE)),
          startWhole(Named(s, PSETID_Appointment, 0x820D, PT_SYSTIME)),
          endWhole(Named(s, PSETID_Appointment, 0x820E, PT_SYSTIME)),
          duration(Named(s, PSETID_Appointment, 0x8213, PT_LONG)),
          subType(Named(s, PSETID_Appointment, 0x8215, PT_BOOLEAN)),
          recurring(Named(s, PSETID_Appointment, 0x8223, PT_BOOLEAN)),
          exceptionalBody(Named(s, PSETID_Appointment, 0x8206, PT_BOOLEAN)),
          replaceTime(Named(s, PSETID_Appointment, 0x8228, PT_SYSTIME)),
          reminderSet(Named(s, PSETID_Common, 0x8503, PT_BOOLEAN)),
          reminderDelta(Named(s, PSETID_Common, 0x8501, PT_LONG)),
          reminderTime(Named(s, PSETID_Common, 0x8502, PT_SYSTIME)),
          reminderSignal(Named(s, PSETID_Common, 0x8560, PT_SYSTIME)),
          commonStart(Named(s, PSETID_Common, 0x8516, PT_SYSTIME)),
          commonEnd(Named(s, PSETID_Common, 0x8517, PT_SYSTIME)),
          globalId(Named(s, PSETID_Meeting, 0x0003, PT_BINARY)),
          cleanGlobalId(Named(s, PSETID_Meeting, 0x0023, PT_BINARY)),
          isException(Named(s, PSETID_Meeting, 0x000A, PT_BOOLEAN)) {}
    uint32_t busy, intendedBusy, location, startWhole, endWhole, duration, subType, recurring, exceptionalBody,
        replaceTime, reminderSet, reminderDelta, reminderTime, reminderSignal, commonStart, commonEnd, globalId,
        cleanGlobalId, isException;
};

// Start, end, duration in every form Outlook keeps them (all UTC).
void SetTimes(const Tags& t, PropMap& p, int64_t start, int64_t end) {
    for (uint32_t tag : {t.startWhole, t.commonStart, 0x00600040u}) SetProp(p, Int(tag, start));  // PR_START_DATE
    for (uint32_t tag : {t.endWhole, t.commonEnd, 0x00610040u}) SetProp(p, Int(tag, end));        // PR_END_DATE
    // Duration in whole minutes: 09:00 to 10:30 gives 90.
    SetProp(p, Int(t.duration, Minutes(end) - Minutes(start)));
}

void SetReminder(const Tags& t, PropMap& p, int minutes, int64_t start) {
    // A negative count means no reminder, and then only the flag (false) is written.
    SetProp(p, PropValue::Bool(t.reminderSet, minutes >= 0));
    if (minutes < 0) return;
    SetProp(p, Int(t.reminderDelta, minutes));
    SetProp(p, Int(t.reminderTime, start));
    // The signal time is start minus the lead: 15 minutes gives start − 15 × kTicksPerMinute.
    SetProp(p, Int(t.reminderSignal, start - Ticks(minutes)));
}

// Type 0 joins every attendee, otherwise only that recipient type: A (type 1) and B (type 2) give
// "A; B", "A" and "B" for types 0, 1 and 2.
std::string Join(const std::vector<Attendee>& attendees, int type) {
    std::string out;
    for (const auto& a : attendees) {
        if (type == 0 || a.type == type) out += (out.empty() ? "" : "; ") + a.address.name;
    }
    return out;
}

// The exception as the hidden embedded message Outlook attaches to the series.
AttachmentData ExceptionAttachment(const Tags& t, const AppointmentFields& a, const std::string& seriesSubject,
                                   const ExceptionFields& e, int64_t originalUtc) {
    MessageData x;
    SetProp(x.props, Text(PR_MESSAGE_CLASS_W, kExceptionClass));
    // Fields the exception does not override fall back to the series: subject, location, busy
    // status, all-day and reminder.
    SetProp(x.props, Text(PR_SUBJECT_W, e.subject.value_or(seriesSubject)));
    SetProp(x.props, Int(PR_MESSAGE_FLAGS, 1));
    if (e.body) SetProp(x.props, Text(PR_BODY_W, *e.body));
    // The flag records whether the exception has its own body, so it is false whenever the
    // exception carries none.
    SetProp(x.props, PropValue::Bool(t.exceptionalBody, e.body.has_value()));
    SetProp(x.props, Int(t.replaceTime, originalUtc));
    SetTimes(t, x.props, e.start, e.end);
    SetProp(x.props, Text(t.location, e.location.value_or(a.location)));
    SetProp(x.props, Int(t.busy, e.busyStatus.value_or(a.busyStatus)));
    SetProp(x.props, Int(t.intendedBusy, e.busyStatus.value_or(a.busyStatus)));
    SetProp(x.props, PropValue::Bool(t.subType, e.allDay.value_or(a.allDay)));
    SetProp(x.props, PropValue::Bool(t.recurring, false));
    SetProp(x.props, PropValue::Bool(t.isException, true));
    // The reminder is measured from the exception's own start, not from the original occurrence.
    SetReminder(t, x.props, e.reminderMinutes.value_or(a.reminderMinutes), e.start);
    // The plain id names the replaced occurrence's day, while the clean id is the series id (day
    // 0), which ties the exception to its series.
    SetProp(x.props, Binary(t.globalId, GlobalObjectId(a, e.originalDay)));
    SetProp(x.props, Binary(t.cleanGlobalId, GlobalObjectId(a, 0)));

    AttachmentData att;
    // The message moves into a shared_ptr owned by the attachment; method 5 marks it as an
    // embedded message.
    att.embedded = std::make_shared<MessageData>(std::move(x));
    SetProp(att.props, Int(PR_ATTACH_METHOD, 5));
    SetProp(att.props, Text(PR_DISPLAY_NAME_W, "Untitled"));
    SetProp(att.props, Text(PR_ATTACH_LONG_FILENAME_W, "Untitled"));
    SetProp(att.props, PropValue::Bool(0x7FFE000B, true));  // PR_ATTACHMENT_HIDDEN
    SetProp(att.props, Int(0x7FFD0003, 2));                 // PR_ATTACHMENT_FLAGS: afException
    // Outlook keeps these three in local wall time.
    SetProp(att.props, Int(0x7FF90040, Ticks(a.zone.ToLocal(Minutes(originalUtc)))));  // PR_EXCEPTION_REPLACETIME
    // As with the replace time above, UTC ticks become whole minutes, then local minutes, then
    // ticks again, so parts below a minute are dropped.
    SetProp(att.props, Int(0x7FFB0040, Ticks(a.zone.ToLocal(Minutes(e.start)))));      // PR_EXCEPTION_STARTTIME
    SetProp(att.props, Int(0x7FFC0040, Ticks(a.zone.ToLocal(Minutes(e.end)))));        // PR_EXCEPTION_ENDTIME
    return att;
}

void SetRecurrence(MemoryStore& store, const Tags& t, MessageData& m, const AppointmentFields& a) {
    // Called only when a.recurrence is set.
    const Recurrence& r = *a.recurrence;
    int64_t localStart = a.zone.ToLocal(Minutes(a.start));
    // Minutes past local midnight at the series start: a local 09:30 start gives 570.
    int startOffset = static_cast<int>(localStart % 1440);
    // endOffset may pass 1440 when an occurrence ends on the next day.
    int endOffset = startOffset + static_cast<int>(Minutes(a.end) - Minutes(a.start));
    std::string seriesSubject;
    // The series subject is read back from m, so it must be set before MakeAppointment; it is the
    // fallback for exception subjects.
    if (auto s = m.props.find(PROP_ID(PR_SUBJECT_W)); s != m.props.end()) seriesSubject = s->second.s;

    std::vector<ExceptionRecord> records;
    for (const auto& e : a.exceptions) {
        ExceptionRecord x;
        // The original start is in local minutes: the occurrence's day at the series start time,
        // e.g. day × 1440 + 570.
        x.originalStart = e.originalDay * 1440 + startOffset;
        x.start = a.zone.ToLocal(Minutes(e.start));
        x.end = a.zone.ToLocal(Minutes(e.end));
        if (e.subject) x.overrideFlags |= kAroSubject, x.subject = *e.subject;
        if (e.reminderMinutes) {
            x.overrideFlags |= kAroReminderDelta | kAroReminder;
            // An override to "no reminder" keeps a delta of 0 with reminderSet false.
            x.reminderDelta = *e.reminderMinutes < 0 ? 0 : *e.reminderMinutes;
            x.reminderSet = *e.reminderMinutes >= 0;
        }
        if (e.location) x.overrideFlags |= kAroLocation, x.location = *e.location;
        if (e.busyStatus) x.overrideFlags |= kAroBusyStatus, x.busyStatus = *e.busyStatus;
        if (e.allDay) x.overrideFlags |= kAroSubType, x.subType = *e.allDay;
        // Only the flag goes into the record; the body text itself lives in the exception's
        // embedded message.
        if (e.body) x.overrideFlags |= kAroExceptionalBody;
        // Records and exception attachments are both pushed in the order of a.exceptions.
        records.push_back(x);
        // The replaced occurrence's local start goes back to UTC ticks for the attachment's UTC
        // replace time.
        int64_t originalUtc = Ticks(a.zone.ToUtc(x.originalStart));
        m.attachments.push_back(ExceptionAttachment(t, a, seriesSubject, e, originalUtc));
    }
    SetProp(m.props, Binary(Named(store, PSETID_Appointment, 0x8216, PT_BINARY),
                            AppointmentRecurBlob(r, startOffset, endOffset, records, a.deletedDays)));
    SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8231, PT_LONG), r.LegacyType()));
    // Formats local minutes as a 12-hour clock, and % 24 wraps an end past midnight: 570 gives
    // "9:30 AM", 780 "1:00 PM", 1500 "1:00 AM" and 0 "12:00 AM".
    auto clock = [](int minutes) {
        int h = minutes / 60 % 24, mm = minutes % 60;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d:%02d %s", h % 12 == 0 ? 12 : h % 12, mm, h < 12 ? "AM" : "PM");
        return std::string(buf);
    };
    SetProp(m.props, Text(Named(store, PSETID_Appointment, 0x8232, PT_UNICODE),
                          r.Describe() + " from " + clock(startOffset) + " to " + clock(endOffset)));
    SetProp(m.props, Binary(Named(store, PSETID_Appointment, 0x8260, PT_BINARY), a.zone.TzDefinition(0x0003)));
    // Clip start: local midnight of the first day; clip end: midnight of the
    // last day, or 4500-08-31 23:59 local for a series without end.
    int64_t last = r.LastDay();
    // A LastDay() below zero is taken as a series without end.
    int64_t clipEnd = last >= 0 ? last * 1440 : DayNumber(4500, 8, 31) * 1440 + 23 * 60 + 59;
    // Both clip times are local wall times converted to UTC ticks.
    SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8235, PT_SYSTIME), Ticks(a.zone.ToUtc(r.startDay * 1440))));
    SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8236, PT_SYSTIME), Ticks(a.zone.ToUtc(clipEnd))));
}

}  // namespace

std::string GlobalObjectId(const AppointmentFields& a, int64_t occurrenceDay) {
    std::string id(kGoidPrefix, 16);
    // Day 0 or below means the whole series: four zero bytes stand in place of the date.
    if (occurrenceDay > 0) {
        CivilDate d = DateOfDay(occurrenceDay);
        // Year high byte, year low byte, month, day: 2016-08-02 gives 07 E0 08 02.
        id.push_back(static_cast<char>(d.year >> 8));
        id.push_back(static_cast<char>(d.year & 0xFF));
        id.push_back(static_cast<char>(d.month));
        id.push_back(static_cast<char>(d.day));
    } else {
        id.append(4, '\0');
    }
    std::string data;
    if (!a.uid.empty()) {
        // The explicit length 12 keeps the three NULs after \x01, which a plain C string would cut
        // off.
        data = std::string("vCal-Uid\x01\0\0\0", 12) + a.uid;
        data.push_back('\0');
        Append(id, static_cast<uint64_t>(0));  // creation time
    } else {
        // Without a UID, the data is 16 bytes made from idSeed, and the creation-time field
        // carries a.start.
        data = PseudoRandomBytes(16, a.idSeed);
        Append(id, static_cast<uint64_t>(a.start));
    }
    // Eight zero bytes, then the data's length as 32 bits, then the data itself.
    Append(id, static_cast<uint64_t>(0));
    Append(id, static_cast<uint32_t>(data.size()));
    return id + data;
}

void MakeAppointment(MemoryStore& store, MessageData& m, const AppointmentFields& a) {
    Tags t(store);
    // A request or any attendee makes the item a meeting; only then are recipients and attendee
    // lists written below.
    bool meeting = a.request || !a.attendees.empty();
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, a.request ? "IPM.Schedule.Meeting.Request" : "IPM.Appointment"));
    SetTimes(t, m.props, a.start, a.end);
    SetProp(m.props, Text(t.location, a.location));
    SetProp(m.props, PropValue::Bool(t.subType, a.allDay));
    SetProp(m.props, Int(t.busy, a.busyStatus));
    SetProp(m.props, Int(t.intendedBusy, a.busyStatus));
    SetReminder(t, m.props, a.reminderMinutes, a.start);
    SetProp(m.props, PropValue::Bool(t.recurring, a.recurrence.has_value()));
    SetProp(m.props, PropValue::Bool(Named(store, PSETID_Meeting, 0x0005, PT_BOOLEAN), a.recurrence.has_value()));
    SetProp(m.props, Binary(Named(store, PSETID_Appointment, 0x8233, PT_BINARY), a.zone.TzReg()));
    SetProp(m.props, Text(Named(store, PSETID_Appointment, 0x8234, PT_UNICODE), a.zone.description));
    SetProp(m.props, Binary(Named(store, PSETID_Appointment, 0x825E, PT_BINARY), a.zone.TzDefinition(0x0002)));
    SetProp(m.props, Binary(Named(store, PSETID_Appointment, 0x825F, PT_BINARY), a.zone.TzDefinition(0x0002)));
    // On the item itself, both ids are the series id; occurrence ids appear only in exception
    // attachments.
    SetProp(m.props, Binary(t.globalId, GlobalObjectId(a, 0)));
    SetProp(m.props, Binary(t.cleanGlobalId, GlobalObjectId(a, 0)));
    // PidLidAppointmentStateFlags: asfMeeting, asfReceived; PidLidResponseStatus:
    // none, organized, not responded.
    SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8217, PT_LONG), meeting ? (a.request ? 3 : 1) : 0));
    SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8218, PT_LONG), meeting ? (a.request ? 5 : 1) : 0));
    if (a.recurrence) {
        SetRecurrence(store, t, m, a);
    } else {
        // Without recurrence, the clip range is simply the appointment's own start and end in UTC.
        SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8235, PT_SYSTIME), a.start));
        SetProp(m.props, Int(Named(store, PSETID_Appointment, 0x8236, PT_SYSTIME), a.end));
    }
    if (a.organizer) {
        // The organizer appears as both sender and sent-representing, whether or not the item is a
        // meeting.
        SetAddress(m.props, AddressRole::Sender, *a.organizer);
        SetAddress(m.props, AddressRole::Representing, *a.organizer);
    }
    // Everything below is meeting data.
    if (!meeting) return;
    SetProp(m.props, PropValue::Bool(Named(store, PSETID_Appointment, 0x8229, PT_BOOLEAN), true));  // PidLidFInvited
    // Display lists of attendee names: all attendees, type 1 and type 2, each joined with "; ".
    SetProp(m.props, Text(Named(store, PSETID_Appointment, 0x8238, PT_UNICODE), Join(a.attendees, 0)));
    SetProp(m.props, Text(Named(store, PSETID_Appointment, 0x823B, PT_UNICODE), Join(a.attendees, 1)));
    SetProp(m.props, Text(Named(store, PSETID_Appointment, 0x823C, PT_UNICODE), Join(a.attendees, 2)));
    if (a.request) {
        SetProp(m.props, Int(Named(store, PSETID_Meeting, 0x0026, PT_LONG), 1));  // PidLidMeetingType: mtgRequest
        SetProp(m.props, PropValue::Bool(0x0063000B, true));                      // PR_RESPONSE_REQUESTED
    }
    // The organizer is the first recipient row (sendable | organizer), then the attendees.
    if (a.organizer) {
        // The organizer row is always recipient type 1 with flags 3; attendees get flags 1 and
        // their own track status.
        PropMap row = RecipientProps(*a.organizer, 1);
        SetProp(row, Int(0x5FFD0003, 3));  // PR_RECIPIENT_FLAGS
        SetProp(row, Int(0x5FFF0003, 0));  // PR_RECIPIENT_TRACKSTATUS
        m.recipients.push_back(std::move(row));
    }
    for (const auto& at : a.attendees) {
        PropMap row = RecipientProps(at.address, at.type);
        SetProp(row, Int(0x5FFD0003, 1));
        SetProp(row, Int(0x5FFF0003, at.trackStatus));
        m.recipients.push_back(std::move(row));
    }
}

}  // namespace Talvex::PstGen
