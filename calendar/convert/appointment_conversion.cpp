// An appointment into the calendar model: the series (or single item) as the
// default invite, then each changed occurrence as an exception and each
// deleted one as a cancellation.
//
// Times: an instant of the store (a single item's start, a changed
// occurrence's own start) comes on the model's clock directly; a wall time of
// the series' zone (the pattern's first start, an occurrence's original
// start) goes through the item's zone. A series' first end is its first
// start's date plus the pattern's end offset, both on the series' clock; a
// date taken from the machine's clock there would be a day off whenever the
// machine's zone and the series' zone see different dates.
#include <strings.h>

#include <cmath>

#include "calendar/convert/conversion_p.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/oom/exception_messages.h"
#include "platform/time/ole_date.h"

namespace Talvex::Mail {

ConversionContext::ConversionContext(std::string account, bool convert,
                                     std::multimap<std::string, std::string> addresses, MAPI::Session* s)
    : targetAccount(std::move(account)),
      convertOrganizer(convert),
      organizerAddresses(std::move(addresses)),
      session(s),
      resolve([s](const MAPI::AddressTriple& triple, std::string& smtpOut) {
          return s ? s->TranslateAddress(triple, smtpOut) : MAPI::TranslateSmtpOnly(triple, smtpOut);
      }) {
    localPart = targetAccount.substr(0, targetAccount.find('@'));
}

namespace Convert {
namespace {

namespace PM = Platform::Mapi;

constexpr const char* kWho = "OOMApptToTalvexAppt";

// What one invite of an appointment is converted from.
struct InviteSource {
    const Oom::AppointmentItem& item;  // the values of the component
    MAPI::MapiMessage& message;        // recipients, texts, attachments
    bool isException = false;
    const Comp* master = nullptr;
    std::optional<double> recurrenceId;
    // A changed occurrence without a message of its own: its blob record.
    const Oom::PatternException* record = nullptr;
    // A deleted occurrence carries no text and no attachments of its own;
    // the series' ones would only be uploaded again.
    bool texts = true;
};

void AllDay(Comp& comp, const Oom::AppointmentItem& item) {
    if (!item.allDayEvent) return;
    if (item.duration < 1440) {
        LogMessage("All day diff %f", comp.end - comp.start);
        comp.end -= 0.5;
        if (comp.duration == -1 && comp.end > comp.start)
            comp.duration = static_cast<int32_t>(std::floor(comp.end - comp.start)) * 1440;
        return;
    }
    // An event of N whole days ends on its last day.
    const int days = item.duration / 1440;
    comp.end = comp.start + (days - 1);
}

void ProcessInv(Comp& comp, Invite& invite, const TimezoneDef& tz, const InviteSource& source,
                const ConversionContext& context, const Oom::RecurrencePattern* pattern) {
    const Oom::AppointmentItem& item = source.item;
    comp.isTask = false;
    comp.startTz = comp.endTz = &tz;
    if (source.texts) FillDescription(invite, source.message, context);

    if (source.record) {
        comp.start = SeriesToModel(&tz, source.record->start);
        comp.end = SeriesToModel(&tz, source.record->end);
    } else if (pattern && !source.isException) {
        const double day = std::floor(pattern->patternStartDate);
        const auto start = ConvertTzDoubleToLocalDouble(&tz, day + pattern->startTime);
        if (!start) {
            LogMessage("OOMApptToTalvexAppt::ProcessInv() - could not convert start date");
            throw MAPI::HRException(PM::MAPI_E_INVALID_OBJECT, __FILE__, __LINE__);
        }
        const auto end = ConvertTzDoubleToLocalDouble(&tz, day + pattern->blob.endTimeOffset / 1440.0);
        if (!end) {
            LogMessage("OOMApptToTalvexAppt::ProcessInv() - could not convert end date");
            throw MAPI::HRException(PM::MAPI_E_INVALID_OBJECT, __FILE__, __LINE__);
        }
        comp.start = *start;
        comp.end = *end;
    } else {
        comp.start = item.start;
        comp.end = item.end;
    }

    comp.name = item.subject;
    comp.allDay = item.allDayEvent;
    comp.duration = item.duration;
    comp.freeBusy = comp.freeBusy2 = FreeBusyFromBusyStatus(item.busyStatus);
    comp.meetingStatus = MeetingStatusFromStore(item.meetingStatus);
    comp.location = item.location;
    if (source.record && source.record->record) {
        // The blob's own values of a changed occurrence that has no message.
        const Oom::ExceptionRecord& r = *source.record->record;
        if (r.subject) comp.name = r.subject;
        if (r.location) comp.location = r.location;
        if (r.busyStatus) comp.freeBusy = comp.freeBusy2 = FreeBusyFromBusyStatus(*r.busyStatus);
        comp.duration = static_cast<int32_t>(r.endDateTime - r.startDateTime);
    }
    if (item.reminderSet) comp.reminderMinutes = item.reminderMinutesBeforeStart;
    comp.status = StatusFromResponse(item.responseStatus);
    comp.partStat = PartStatFromResponse(item.responseStatus);
    comp.isOrganizerSide = IsOrganizerSideFromResponse(item.responseStatus);
    comp.SetIsPrivate(source.message.Object());
    AllDay(comp, item);

    comp.organizer = DefaultOrganizer(context);
    RecipientsToAttendees(comp, source.message.Object(), context, item.responseStatus, source.master,
                          source.isException);
    if (source.isException) comp.recurrenceId = source.recurrenceId;
    if (pattern && !source.isException)
        comp.AddRule(RuleOf(*pattern, true, item.recurrenceBlob.value_or(""), &tz, kWho));
}

std::string DateText(double date) {
    const auto seconds = Time::OleDateToSeconds(date);
    return seconds ? Time::DateTimeText(*seconds) : std::string("?");
}

// Outlook leaves the subject and the location out of a changed occurrence's
// message when the occurrence did not change them, and the object model shows
// the series' then; read as they stand, moved occurrences would arrive
// without a subject.
Oom::AppointmentItem OccurrenceValues(const Oom::AppointmentItem& own, const Oom::AppointmentItem& master,
                                      const Oom::PatternException& e) {
    Oom::AppointmentItem values = own;
    const Oom::ExceptionRecord* record = e.record ? &*e.record : nullptr;
    if (values.subject.empty()) values.subject = record && record->subject ? *record->subject : master.subject;
    if (!values.location) values.location = record && record->location ? record->location : master.location;
    return values;
}

void ProcessRecurringExceptions(CalendarItem& item, const Oom::AppointmentItem& master, MAPI::MapiMessage& message,
                                const Oom::RecurrencePattern& pattern, const Comp& main, const TimezoneDef& tz,
                                const ConversionContext& context, ConversionReport& report) {
    const Oom::ExceptionMessages messages = Oom::OpenExceptionMessages(message.Object());
    for (const std::string& problem : messages.problems) report.problems.push_back(problem);
    const size_t count = pattern.exceptions.size();
    report.exceptionCount = count;
    if (count > 0 &&
        count > (context.exceptionThreshold ? *context.exceptionThreshold : ReadApptExceptionThreshold())) {
        LogMessage("ProcessRecurringExceptions() - Too Many Excptions: %d. Skipping the Appointment",
                   static_cast<int>(count));
        report.tooManyExceptions = true;
        return;
    }
    const Time::RuleZone zone = tz.Zone();
    auto wallToUtc = [&](int64_t wall) -> std::optional<int64_t> {
        if (!zone.Valid()) return std::nullopt;
        return zone.WallToUtc(wall);
    };
    for (size_t n = 0; n < count; ++n) {
        LogMessage("ProcessRecurringExceptions() - handling exception %d of %d", static_cast<int>(n + 1),
                   static_cast<int>(count));
        const Oom::PatternException& e = pattern.exceptions[n];
        // The original start, on the model's clock: the occurrence's id.
        const double recurrenceId = SeriesToModel(&tz, e.originalDate);
        Invite& invite = e.deleted ? item.AddCancellation() : item.AddException();
        const TimezoneDef& ownZone = CopyZone(invite, tz);
        Comp& comp = invite.AddComponent();
        if (e.deleted) {
            InviteSource source{master, message, true, &main, recurrenceId, nullptr, false};
            ProcessInv(comp, invite, ownZone, source, context, nullptr);
            comp.start = recurrenceId;
            comp.end = SeriesToModel(&tz, e.originalDate + pattern.duration / 1440.0);
            continue;
        }
        const Oom::ExceptionMessage* own = Oom::FindExceptionMessage(messages, e.originalDate, wallToUtc);
        if (own) {
            MAPI::MapiMessage ownMessage;
            ownMessage.Initialize(own->message);
            // A changed occurrence without a text of its own keeps the series'.
            MAPI::MapiMessage& textSource = ownMessage.HasPlainBody() ? ownMessage : message;
            const Oom::AppointmentItem values = OccurrenceValues(own->item, master, e);
            InviteSource source{values, textSource, true, &main, recurrenceId, nullptr};
            ProcessInv(comp, invite, ownZone, source, context, nullptr);
            // Recipients come from the occurrence's own message.
            if (&textSource != &ownMessage) {
                comp.attendees.clear();
                comp.organizer = DefaultOrganizer(context);
                RecipientsToAttendees(comp, ownMessage.Object(), context, own->item.responseStatus, &main, true);
            }
        } else {
            report.problems.push_back("the changed occurrence of " + DateText(e.originalDate) +
                                      " has no exception message; it keeps the values the series records for it");
            InviteSource source{master, message, true, &main, recurrenceId, &e};
            ProcessInv(comp, invite, ownZone, source, context, nullptr);
        }
    }
}

}  // namespace
}  // namespace Convert

int32_t OOMApptToTalvexAppt(MAPI::MapiMessage& message, CalendarItem& item, const ConversionContext& context,
                            ConversionReport& report) {
    using namespace Convert;
    const std::string subject = message.Subject().value_or("");
    LogMessage("Converting Appointment %s", subject);
    // The entry id is bytes; the log takes it in hexadecimal, as the object model's lookup does.
    std::string entryId;
    for (unsigned char c : message.EntryId())
        entryId += "0123456789ABCDEF"[c >> 4], entryId += "0123456789ABCDEF"[c & 15];
    LogMessage("Converting appointment with entry id: %s", entryId);
    Oom::AppointmentItem appt;
    const PM::HRESULT hr = Oom::ReadAppointment(message.Object(), appt);
    if (PM::Failed(hr)) return hr;

    auto invite = std::make_unique<Invite>();
    const TimezoneDef& tz = AddItemZone(*invite, appt.timeZoneStruct, appt.timeZoneDescription);
    SetUid(item, appt.globalObjectId);
    item.defaultInvite = std::move(invite);
    Comp& comp = item.defaultInvite->AddComponent();

    std::optional<Oom::RecurrencePattern> pattern;
    if (appt.isRecurring) {
        Oom::PatternResult result = Oom::GetRecurrencePattern(appt);
        if (result.pattern) pattern = std::move(result.pattern);
        else report.problems.push_back(result.error + "; the series is sent as its first occurrence");
    }
    InviteSource source{appt, message, false, nullptr, std::nullopt, nullptr};
    ProcessInv(comp, *item.defaultInvite, tz, source, context, pattern ? &*pattern : nullptr);
    if (pattern) ProcessRecurringExceptions(item, appt, message, *pattern, comp, tz, context, report);
    return 0;
}

}  // namespace Talvex::Mail
