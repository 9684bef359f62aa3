/*
 * Expands a Recurrence into the day numbers of its occurrences and writes it out in the
 * RecurrencePattern and AppointmentRecurrencePattern byte layouts. Days does the core work: Occurs
 * and LastDay call it, and PatternBlob calls LastDay and Days to fill its end fields. Daily steps
 * by interval days. Weekly walks blocks of weeks aligned to firstDayOfWeek. The four month-based
 * kinds step whole months, and DayInMonth picks the day within each month. AppointmentRecurBlob
 * turns each exception into one deleted day and one modified day, passes them to PatternBlob, then
 * appends the appointment part.
 */
#include "tools/pstgen/recurrence.h"

#include <algorithm>

#include "tools/pstgen/le_bytes.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/pstgen/time_zones.h"

namespace Talvex::PstGen {

namespace {

constexpr uint32_t kNoEndDate = 0x5AE980DF;  // 4500-12-31 23:59
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kNth[] = {"", "first", "second", "third", "fourth", "last"};

// True for all four month-based kinds, the yearly ones included, because those are also stepped in
// months.
bool Monthly(RecurKind k) { return k != RecurKind::Daily && k != RecurKind::Weekly; }
bool Nth(RecurKind k) { return k == RecurKind::MonthNth || k == RecurKind::YearNth; }
// Yearly kinds advance in months too: a Yearly pattern with interval 2 steps 24 months, while a
// Monthly pattern with interval 2 steps 2.
int MonthStep(const Recurrence& r) {
    return r.kind == RecurKind::Yearly || r.kind == RecurKind::YearNth ? 12 * r.interval : r.interval;
}

// The day a monthly pattern falls on in a month, or -1 if none matches.
int64_t DayInMonth(const Recurrence& r, int year, int month) {
    int64_t first = DayNumber(year, month, 1);
    int length = DaysInMonth(year, month);
    // Plain day-of-month patterns are clamped to the month's length, so dayOfMonth 31 in February
    // 2023 gives the 28th.
    if (!Nth(r.kind)) return first + std::min(r.dayOfMonth, length) - 1;
    // Nth kinds collect every day whose weekday bit is set in dayMask; with dayMask 0x3E (Monday
    // to Friday) and nth 1, the month's first weekday is chosen.
    std::vector<int64_t> matching;
    for (int d = 0; d < length; ++d) {
        if (r.dayMask & (1u << DayOfWeek(first + d))) matching.push_back(first + d);
    }
    if (matching.empty()) return -1;
    // nth 5 takes the last match and nth 1..4 take match nth-1; a month with fewer matches yields
    // -1, and the caller then skips that month.
    if (r.nth == 5) return matching.back();
    return static_cast<size_t>(r.nth) <= matching.size() ? matching[r.nth - 1] : -1;
}

// Joins the names of the days set in mask, Sunday first; for example, 0x22 gives "Monday, Friday".
std::string Names(uint32_t mask) {
    std::string out;
    for (int d = 0; d < 7; ++d) {
        if (mask & (1u << d)) out += std::string(out.empty() ? "" : ", ") + kDayNames[d];
    }
    return out;
}

}  // namespace

std::vector<int64_t> Recurrence::Days(int64_t lastDay, size_t limit) const {
    std::vector<int64_t> out;
    // untilDay and count narrow the caller's bounds, so the series end wins over a later lastDay
    // or a larger limit.
    if (untilDay >= 0) lastDay = std::min(lastDay, untilDay);
    if (count > 0) limit = std::min(limit, static_cast<size_t>(count));
    // add rejects days before startDay, which the weekly and month loops can produce, as well as
    // days past lastDay; the loops check the limit themselves.
    auto add = [&](int64_t day) {
        if (day < startDay || day > lastDay || out.size() >= limit) return false;
        out.push_back(day);
        return true;
    };
    if (kind == RecurKind::Daily) {
        for (int64_t d = startDay; d <= lastDay && out.size() < limit; d += interval) add(d);
    } else if (kind == RecurKind::Weekly) {
        // Backs up to the firstDayOfWeek on or before startDay, so each block of interval weeks
        // begins on that weekday. A Wednesday start with firstDayOfWeek 0 moves back 3 days, to
        // Sunday.
        int64_t week = startDay - (DayOfWeek(startDay) - firstDayOfWeek + 7) % 7;
        for (; week <= lastDay && out.size() < limit; week += 7 * interval) {
            for (int k = 0; k < 7; ++k) {
                if (dayMask & (1u << DayOfWeek(week + k))) add(week + k);
            }
        }
    } else {
        CivilDate s = DateOfDay(startDay);
        // m counts months from year 0, so year and month come back by division. The loop ends only
        // through the break, once a month starts after lastDay or the limit is reached.
        for (int64_t m = s.year * 12 + s.month - 1;; m += MonthStep(*this)) {
            int year = static_cast<int>(m / 12), month = static_cast<int>(m % 12) + 1;
            if (DayNumber(year, month, 1) > lastDay || out.size() >= limit) break;
            int64_t day = DayInMonth(*this, year, month);
            if (day >= 0) add(day);
        }
    }
    return out;
}

// Lists the occurrences up to day; day occurs exactly when it is the last one listed.
bool Recurrence::Occurs(int64_t day) const {
    auto days = Days(day);
    return !days.empty() && days.back() == day;
}

int64_t Recurrence::LastDay() const {
    if (!Ends()) return -1;
    // A count-only series has no untilDay, so a far-off last day is passed and the count limit
    // inside Days stops the walk. An empty result falls back to startDay.
    auto days = Days(untilDay >= 0 ? untilDay : INT64_MAX / 2);
    return days.empty() ? startDay : days.back();
}

int Recurrence::LegacyType() const {
    switch (kind) {
    case RecurKind::Daily: return 1;
    case RecurKind::Weekly: return 2;
    case RecurKind::Monthly:
    case RecurKind::MonthNth: return 3;
    default: return 4;
    }
}

// Builds English text from kind, interval, dayMask and dayOfMonth, and the yearly kinds take the
// month name from startDay. A weekly pattern with interval 2 and dayMask 0x04 gives "every 2 weeks
// on Tuesday".
std::string Recurrence::Describe() const {
    std::string every = interval == 1 ? "every " : "every " + std::to_string(interval) + " ";
    CivilDate s = DateOfDay(startDay);
    switch (kind) {
    case RecurKind::Daily: return interval == 1 ? "every day" : every + "days";
    case RecurKind::Weekly: return (interval == 1 ? "every " : every + "weeks on ") + Names(dayMask);
    case RecurKind::Monthly:
        return "day " + std::to_string(dayOfMonth) + " of " + every + (interval == 1 ? "month" : "months");
    case RecurKind::MonthNth:
        return std::string("the ") + kNth[nth] + " " + Names(dayMask) + " of " + every +
               (interval == 1 ? "month" : "months");
    case RecurKind::Yearly:
        return (interval == 1 ? "every " : every + "years on ") + std::string(kMonthNames[s.month - 1]) + " " +
               std::to_string(dayOfMonth);
    case RecurKind::YearNth:
        return std::string("the ") + kNth[nth] + " " + Names(dayMask) + " of " + kMonthNames[s.month - 1] +
               (interval == 1 ? "" : " every " + std::to_string(interval) + " years");
    }
    return {};
}

std::string Recurrence::PatternBlob(std::vector<int64_t> deleted, std::vector<int64_t> modified) const {
    std::string s;
    Append(s, static_cast<uint16_t>(0x3004));
    Append(s, static_cast<uint16_t>(0x3004));
    // Yearly kinds get 0x200D only when they step exactly 12 months; a Yearly pattern with
    // interval 2 steps 24 months and is written with 0x200C, like the monthly kinds.
    uint16_t frequency = kind == RecurKind::Daily    ? 0x200A
                         : kind == RecurKind::Weekly ? 0x200B
                         : (MonthStep(*this) == 12 && !(kind == RecurKind::Monthly || kind == RecurKind::MonthNth))
                             ? 0x200D
                             : 0x200C;
    uint16_t patternType = kind == RecurKind::Daily ? 0 : kind == RecurKind::Weekly ? 1 : Nth(kind) ? 3 : 2;
    Append(s, frequency);
    Append(s, patternType);
    Append(s, static_cast<uint16_t>(0));  // Gregorian
    // Daily periods are in minutes (interval 2 gives 2880). Other periods are the step count:
    // weeks for Weekly and months for the rest.
    uint32_t period = kind == RecurKind::Daily ? 1440u * interval : static_cast<uint32_t>(MonthStep(*this));
    uint32_t firstDateTime = 0;
    if (kind == RecurKind::Daily) {
        // firstDateTime is the start's offset within the period, measured from day 0. A daily
        // pattern with interval 2 starting on day 3 gives 4320 % 2880 = 1440.
        firstDateTime = static_cast<uint32_t>((startDay * 1440) % period);
    } else if (kind == RecurKind::Weekly) {
        int64_t week = startDay - (DayOfWeek(startDay) - firstDayOfWeek + 7) % 7;
        // Weekly offsets use the aligned week start and a period of interval weeks, expressed in
        // minutes (period * 10080).
        firstDateTime = static_cast<uint32_t>((week * 1440) % (period * 10080));
    } else {
        CivilDate d = DateOfDay(startDay);
        // Months since January 1601, reduced by the period, pick a month in the first period, and
        // the offset is that month's first day in minutes. Monthly with interval 3 starting in May
        // 1601 gives 4 % 3 = 1, which is February 1601, day 31, 44640 minutes.
        int months = static_cast<int>(((d.year - 1601) * 12 + d.month - 1) % period);
        firstDateTime = static_cast<uint32_t>(DayNumber(1601 + months / 12, months % 12 + 1, 1) * 1440);
    }
    Append(s, firstDateTime);
    Append(s, period);
    Append(s, static_cast<uint32_t>(sliding ? 1 : 0));
    if (kind == RecurKind::Weekly) Append(s, dayMask);
    if (Monthly(kind) && !Nth(kind)) Append(s, static_cast<uint32_t>(dayOfMonth));
    if (Nth(kind)) {
        Append(s, dayMask);
        Append(s, static_cast<uint32_t>(nth));
    }
    int64_t last = LastDay();
    // The end type and count come from count first, then untilDay. An until series records how
    // many occurrences fall up to untilDay, and an endless series records 10.
    Append(s, static_cast<uint32_t>(count > 0 ? 0x2022 : untilDay >= 0 ? 0x2021 : 0x2023));
    Append(s, static_cast<uint32_t>(count > 0 ? count : untilDay >= 0 ? static_cast<int>(Days(untilDay).size()) : 10));
    Append(s, static_cast<uint32_t>(firstDayOfWeek));
    // Both day lists are sorted, then each is written as a count followed by each day's midnight
    // in minutes.
    std::sort(deleted.begin(), deleted.end());
    std::sort(modified.begin(), modified.end());
    for (const auto* days : {&deleted, &modified}) {
        Append(s, static_cast<uint32_t>(days->size()));
        for (int64_t d : *days) Append(s, static_cast<uint32_t>(d * 1440));
    }
    Append(s, static_cast<uint32_t>(startDay * 1440));
    // Start and end dates are midnights in minutes; a series with no end writes kNoEndDate.
    Append(s, last >= 0 ? static_cast<uint32_t>(last * 1440) : kNoEndDate);
    return s;
}

std::string AppointmentRecurBlob(const Recurrence& r, int startOffset, int endOffset,
                                 std::vector<ExceptionRecord> exceptions, const std::vector<int64_t>& deletedDays) {
    // Sorting by originalStart gives the deleted and modified lists, and both exception loops
    // below, the same order.
    std::sort(exceptions.begin(), exceptions.end(),
              [](const ExceptionRecord& a, const ExceptionRecord& b) { return a.originalStart < b.originalStart; });
    std::vector<int64_t> deleted = deletedDays, modified;
    for (const auto& e : exceptions) {
        // Each exception removes its original day and adds the day it moved to; both days come
        // from minutes by integer division.
        deleted.push_back(e.originalStart / 1440);
        modified.push_back(e.start / 1440);
    }
    std::string s = r.PatternBlob(deleted, modified);
    Append(s, static_cast<uint32_t>(0x3006));
    Append(s, static_cast<uint32_t>(0x3009));
    Append(s, static_cast<uint32_t>(startOffset));
    Append(s, static_cast<uint32_t>(endOffset));
    Append(s, static_cast<uint16_t>(exceptions.size()));
    // Writes a string as Windows-1252 bytes, preceded by its length plus one and then its length.
    auto text8 = [&](const std::string& utf8) {
        std::string narrow = Cp1252(Utf16le(utf8));
        Append(s, static_cast<uint16_t>(narrow.size() + 1));
        Append(s, static_cast<uint16_t>(narrow.size()));
        s += narrow;
    };
    for (const auto& e : exceptions) {
        Append(s, static_cast<uint32_t>(e.start));
        Append(s, static_cast<uint32_t>(e.end));
        Append(s, static_cast<uint32_t>(e.originalStart));
        // The optional fields follow overrideFlags in this fixed bit order, and a reader can parse
        // them only in that same order.
        Append(s, e.overrideFlags);
        if (e.overrideFlags & kAroSubject) text8(e.subject);
        if (e.overrideFlags & kAroReminderDelta) Append(s, e.reminderDelta);
        if (e.overrideFlags & kAroReminder) Append(s, e.reminderSet);
        if (e.overrideFlags & kAroLocation) text8(e.location);
        if (e.overrideFlags & kAroBusyStatus) Append(s, e.busyStatus);
        if (e.overrideFlags & kAroAttachment) Append(s, e.hasAttachments);
        if (e.overrideFlags & kAroSubType) Append(s, e.subType);
    }
    Append(s, static_cast<uint32_t>(0));  // ReservedBlock1Size
    for (const auto& e : exceptions) {
        Append(s, static_cast<uint32_t>(4));  // ChangeHighlight: size, value
        Append(s, static_cast<uint32_t>(0));
        Append(s, static_cast<uint32_t>(0));  // ReservedBlockEE1Size
        // Every exception gets the ChangeHighlight and reserved-size fields; the times and wide
        // strings are written only when the subject or location is overridden.
        if (!(e.overrideFlags & (kAroSubject | kAroLocation))) continue;
        Append(s, static_cast<uint32_t>(e.start));
        Append(s, static_cast<uint32_t>(e.end));
        Append(s, static_cast<uint32_t>(e.originalStart));
        for (auto [flag, text] : {std::pair{kAroSubject, &e.subject}, std::pair{kAroLocation, &e.location}}) {
            if (!(e.overrideFlags & flag)) continue;
            std::string wide = Utf16le(*text);
            // Each wide string is prefixed by its length in UTF-16 units, which is half its byte
            // count.
            Append(s, static_cast<uint16_t>(wide.size() / 2));
            s += wide;
        }
        Append(s, static_cast<uint32_t>(0));  // ReservedBlockEE2Size
    }
    Append(s, static_cast<uint32_t>(0));  // ReservedBlock2Size
    return s;
}

}  // namespace Talvex::PstGen
