// The series' rule from the object model's pattern, and where it ends.
//
// Two departures from a plain copy of the pattern, both because the server
// expands rules as iCalendar does while the store means something else:
// - "day 31 of the month" (and a yearly day past its month's shortest end,
//   29 February) means the month's last day to the store; as a day of the
//   month the server would skip every shorter month. It is written as "the
//   last day of the month" (position -1 over every weekday).
// - A yearly rule has no interval in the server's table, so "every 2 years"
//   would become every year; such a rule is written as monthly with an
//   interval of 12 x N, which keeps the start's month.
#include <cmath>

#include "calendar/convert/conversion_p.h"
#include "core/log.h"
#include "platform/oom/recurrence_blob.h"

namespace Talvex::Mail {

RecurUntil IsRecurUntil(bool isAppointment, std::string_view blob) {
    (void)isAppointment;  // both blobs begin with the same pattern
    if (blob.empty()) {
        LogMessage("OOMToTalvexAppt::IsRecurUntil() - could not get the recurrence stream");
        return {};
    }
    if (blob.size() < 7) {
        LogMessage("OOMToTalvexAppt::IsRecurUntil() - not enough bytes in the recurrence stream %d",
                   static_cast<int>(blob.size()));
        return {};
    }
    const auto patternType = static_cast<unsigned char>(blob[6]);
    size_t at = 0;
    switch (patternType) {
    case 0: at = 22; break;
    case 1:
    case 2: at = 26; break;
    case 3: at = 30; break;
    default:
        LogMessage("OOMToTalvexAppt::IsRecurUntil() - unknown constant value %d", static_cast<int>(patternType));
        return {};
    }
    if (blob.size() <= at) {
        LogMessage("OOMToTalvexAppt::IsRecurUntil() - not enough bytes in the recurrence stream (2) %d",
                   static_cast<int>(blob.size()));
        return {};
    }
    const auto endType = static_cast<unsigned char>(blob[at]);
    if (endType == 0x21) return {true, true};
    if (endType == 0x22) return {true, false};
    if (endType == 0x23) {
        LogMessage("OOMToTalvexAppt::IsRecurUntil() - this recurrence never ends");
        return {};
    }
    LogMessage("OOMToTalvexAppt::IsRecurUntil() - invalid end of recurrence type %x", static_cast<unsigned>(endType));
    return {};
}

namespace Convert {
namespace {

constexpr int32_t kEveryDay = 0x7F;
constexpr int32_t kLast = 5;

int DaysInMonth(int month, bool leap) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap ? 29 : days[(month - 1) % 12];
}

RecurrenceRule KindOf(const Oom::RecurrencePattern& p) {
    using K = RecurrenceKind;
    switch (p.recurrenceType) {
    case Oom::RecurrenceType::Weekly: return {K::Weekly, p.interval, p.dayOfWeekMask};
    case Oom::RecurrenceType::Monthly:
        if (p.dayOfMonth >= 31) return {K::MonthlyByPosition, p.interval, kLast, kEveryDay};
        return {K::MonthlyByDay, p.interval, p.dayOfMonth};
    case Oom::RecurrenceType::MonthNth: return {K::MonthlyByPosition, p.interval, p.instance, p.dayOfWeekMask};
    case Oom::RecurrenceType::Yearly: {
        // The shortest length of the month decides: 29 February is the
        // last day of February, which most years have as the 28th.
        const bool pastShortEnd = p.monthOfYear >= 1 && p.monthOfYear <= 12 &&
                                  p.dayOfMonth >= DaysInMonth(p.monthOfYear, true) && p.dayOfMonth > 28;
        if (p.interval > 1)
            return pastShortEnd ? RecurrenceRule{K::MonthlyByPosition, 12 * p.interval, kLast, kEveryDay}
                                : RecurrenceRule{K::MonthlyByDay, 12 * p.interval, p.dayOfMonth};
        if (pastShortEnd) return {K::YearlyByPosition, kLast, kEveryDay, p.monthOfYear};
        return {K::YearlyByDay, p.dayOfMonth, p.monthOfYear};
    }
    case Oom::RecurrenceType::YearNth:
        if (p.interval > 1) return {K::MonthlyByPosition, 12 * p.interval, p.instance, p.dayOfWeekMask};
        return {K::YearlyByPosition, p.instance, p.dayOfWeekMask, p.monthOfYear};
    case Oom::RecurrenceType::Daily:
    default: return {K::Daily, p.interval, p.dayOfWeekMask};
    }
}

}  // namespace

double SeriesToModel(const TimezoneDef* tz, double wall) {
    // Without a zone (a task) the dates are the model's own.
    if (!tz) return wall;
    const std::optional<double> model = ConvertTzDoubleToLocalDouble(tz, wall);
    return model ? *model : wall;
}

RecurrenceRule RuleOf(const Oom::RecurrencePattern& p, bool isAppointment, std::string_view blob, const TimezoneDef* tz,
                      const char* who) {
    RecurrenceRule rule = KindOf(p);
    if (p.noEndDate) {
        rule.hasEndDate = false;
        rule.end = 0;
        return rule;
    }
    // The end date is a date of the series' zone; the writer reads the
    // model's clock and writes the date the zone shows, so it gets the
    // instant of the last occurrence's start.
    const double endDate = SeriesToModel(tz, std::floor(p.patternEndDate) + p.startTime);
    const RecurUntil until = IsRecurUntil(isAppointment, blob);
    if (!until.ok) {
        LogMessage("%s::ProcessInv() - IsRecurUntil() failed ", who);
        rule.hasEndDate = true;
        rule.end = endDate;
    } else if (until.until) {
        rule.hasEndDate = true;
        rule.end = endDate;
    } else {
        rule.hasEndDate = false;
        rule.end = p.occurrences;
    }
    return rule;
}

}  // namespace Convert
}  // namespace Talvex::Mail
