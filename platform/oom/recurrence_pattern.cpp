/*
 * Turns a recurrence blob that has already been read into the object model's RecurrencePattern.
 * SetType maps the frequency and pattern type to a RecurrenceType and its day data.
 * PatternFromBlob then fills the dates, times and count, checks every deleted or changed original
 * against the dates ScheduledDates generates, and builds the exceptions list. Blob minutes become
 * OLE dates through BlobMinutesToOleDate on the same wall clock, and the blob is moved into the
 * result.
 */
#include "platform/oom/recurrence_pattern.h"

#include <algorithm>
#include <cstdint>

#include "platform/oom/occurrences.h"
#include "platform/os/civil_date.h"

namespace Talvex::Oom {
namespace {

// Minutes from 1601-01-01 to 1899-12-30, the OLE epoch.
constexpr int64_t kOleEpochMinutes = (Os::DaysFromCivil(1899, 12, 30) - Os::DaysFromCivil(1601, 1, 1)) * 1440;

// The occurrences are never counted past this many: the object model's own
// limit on a counted series is 999, and a dated series of more is only
// counted, never sent one by one.
constexpr size_t kCountLimit = 1000000;

// Day and Week patterns return early; every other pattern type is monthly or yearly. A monthly
// frequency whose period is a whole number of years counts as yearly, so a period of 24 months
// gives interval 2. MonthOfYear is then taken from the blob's start date.
void SetType(RecurrencePattern& p, const RecurrenceBlob& b) {
    const bool yearly = b.frequency == kFrequencyYearly || (b.frequency == kFrequencyMonthly && b.period % 12 == 0);
    const bool nth = b.patternType == kPatternMonthNth;
    switch (b.patternType) {
    case kPatternDay:
        p.recurrenceType = RecurrenceType::Daily;
        // A daily period is in minutes, so a period of 2880 gives an interval of 2 days.
        p.interval = static_cast<int32_t>(b.period / kMinutesPerDay);
        return;
    case kPatternWeek:
        // "Every weekday" is written under the daily frequency; the object
        // model has no daily form with days and calls it weekly.
        p.recurrenceType = RecurrenceType::Weekly;
        p.interval = b.frequency == kFrequencyDaily ? 1 : static_cast<int32_t>(b.period);
        p.dayOfWeekMask = static_cast<int32_t>(b.dayOfWeekMask & 0x7F);
        return;
    default: break;
    }
    if (yearly) {
        p.recurrenceType = nth ? RecurrenceType::YearNth : RecurrenceType::Yearly;
        p.interval = static_cast<int32_t>(std::max<uint32_t>(1, b.period / 12));
        p.monthOfYear = static_cast<int32_t>(Os::CivilFromDays(BlobMinutesToUnixDays(b.startDate)).month);
    } else {
        p.recurrenceType = nth ? RecurrenceType::MonthNth : RecurrenceType::Monthly;
        p.interval = static_cast<int32_t>(b.period);
    }
    if (nth) {
        p.dayOfWeekMask = static_cast<int32_t>(b.dayOfWeekMask & 0x7F);
        p.instance = static_cast<int32_t>(b.nth);
    } else {
        p.dayOfMonth = b.patternType == kPatternMonthEnd ? 31 : static_cast<int32_t>(b.dayOfMonth);
    }
}

// Drops the time of day: 2000 minutes gives 1440, the midnight of that day.
uint32_t DateOf(uint32_t minutes) { return minutes / kMinutesPerDay * kMinutesPerDay; }

}  // namespace

double BlobMinutesToOleDate(uint32_t minutes) {
    // Subtracts in 64 bits because blob times before 1899-12-30 give a negative count; the
    // fraction of the result is the time of day.
    return static_cast<double>(int64_t{minutes} - kOleEpochMinutes) / kMinutesPerDay;
}

PatternResult PatternFromBlob(RecurrenceBlob b) {
    if (b.IsHijri()) return {std::nullopt, "recurrence blob: Hijri calendar patterns have no Gregorian reading"};
    RecurrencePattern p;
    SetType(p, b);
    p.patternStartDate = BlobMinutesToOleDate(b.startDate);
    p.noEndDate = b.NeverEnds();
    p.regenerate = b.slidingFlag != 0;
    if (b.hasAppointmentPart) {
        // Only the time of day is kept: an offset of 1500 minutes gives 60/1440 of a day.
        p.startTime = static_cast<double>(b.startTimeOffset % kMinutesPerDay) / kMinutesPerDay;
        p.endTime = static_cast<double>(b.endTimeOffset % kMinutesPerDay) / kMinutesPerDay;
        // Both offsets come from the file: a damaged blob may hold any two values.
        p.duration = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{b.endTimeOffset} - int64_t{b.startTimeOffset}, INT32_MIN, INT32_MAX));
    }

    // Every deleted or changed original must be an occurrence of the series;
    // the dates are generated only as far as the last of them needs.
    const uint32_t lastOriginal =
        b.deletedDates.empty() ? b.startDate : *std::max_element(b.deletedDates.begin(), b.deletedDates.end());
    // A dated series is counted by generating its dates, at most kCountLimit. A counted series
    // ends on the last of its generated dates, and a counted series that generates none is
    // refused.
    if (b.endType == kEndByDate) {
        const std::vector<uint32_t> all = ScheduledDates(b, kCountLimit);
        p.occurrences = static_cast<int32_t>(all.size());
        p.patternEndDate = BlobMinutesToOleDate(b.endDate);
    } else if (b.endType == kEndAfterCount) {
        const std::vector<uint32_t> all = ScheduledDates(b, b.occurrenceCount);
        if (all.empty()) return {std::nullopt, "recurrence blob: the series has no occurrence"};
        p.occurrences = static_cast<int32_t>(b.occurrenceCount);
        p.patternEndDate = BlobMinutesToOleDate(all.back());
    } else {
        p.occurrences = static_cast<int32_t>(b.occurrenceCount);
        p.patternEndDate = BlobMinutesToOleDate(b.endDate);
    }
    // Dates are generated only as far as the latest deleted original, or the start date when there
    // is none. binary_search needs them in ascending order.
    const std::vector<uint32_t> scheduled = ScheduledDates(b, kCountLimit, lastOriginal);
    for (uint32_t original : b.deletedDates)
        if (!std::binary_search(scheduled.begin(), scheduled.end(), original))
            return {std::nullopt, "recurrence blob: deleted or changed occurrence " + std::to_string(original) +
                                      " is not an occurrence of the series"};

    for (const ExceptionRecord& record : b.exceptions) {
        PatternException e;
        e.originalDate = BlobMinutesToOleDate(record.originalStartDate);
        // scheduledDate is the midnight of the replaced occurrence; originalDate keeps its time as
        // well.
        e.scheduledDate = BlobMinutesToOleDate(DateOf(record.originalStartDate));
        e.start = BlobMinutesToOleDate(record.startDateTime);
        e.end = BlobMinutesToOleDate(record.endDateTime);
        e.record = record;
        p.exceptions.push_back(std::move(e));
    }
    // A deleted date that an exception record replaces is already listed as changed. Only the
    // other dates become deleted entries, and their start adds the series' start time when the
    // blob has an appointment part.
    for (uint32_t original : b.deletedDates) {
        const bool changed = std::any_of(b.exceptions.begin(), b.exceptions.end(), [&](const ExceptionRecord& r) {
            return DateOf(r.originalStartDate) == original;
        });
        if (changed) continue;
        PatternException e;
        e.deleted = true;
        e.scheduledDate = BlobMinutesToOleDate(original);
        e.originalDate = BlobMinutesToOleDate(original + (b.hasAppointmentPart ? b.startTimeOffset : 0));
        p.exceptions.push_back(std::move(e));
    }
    // stable_sort keeps changed entries ahead of deleted ones when their originalDate ties.
    std::stable_sort(
        p.exceptions.begin(), p.exceptions.end(),
        [](const PatternException& x, const PatternException& y) { return x.originalDate < y.originalDate; });
    p.blob = std::move(b);
    return {std::move(p), {}};
}

}  // namespace Talvex::Oom
