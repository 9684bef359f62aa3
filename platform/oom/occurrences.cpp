#include "platform/oom/occurrences.h"

#include "platform/os/civil_date.h"

namespace Talvex::Oom {
namespace {

constexpr int64_t k1601 = Os::DaysFromCivil(1601, 1, 1);  // days since 1970
// The last date a blob can name (4500-12-31 23:59 is its "no end").
constexpr int64_t kLastDay = Os::DaysFromCivil(4501, 1, 1);

int Weekday(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }  // 1970-01-01 was a Thursday

int DaysIn(int64_t year, unsigned month) {
    const unsigned next = month == 12 ? 1 : month + 1;
    return static_cast<int>(Os::DaysFromCivil(year + (month == 12), next, 1) - Os::DaysFromCivil(year, month, 1));
}

// Collects dates up to the series' end.
class Sink {
public:
    Sink(const RecurrenceBlob& b, size_t limit, std::optional<uint32_t> through) : limit_(limit) {
        if (b.endType == kEndAfterCount && b.occurrenceCount < limit_) limit_ = b.occurrenceCount;
        // A count decides alone; the end date a writer stores with it is derived from it.
        last_ = b.endType == kEndByDate ? BlobMinutesToUnixDays(b.endDate) : kLastDay;
        if (through && BlobMinutesToUnixDays(*through) < last_) last_ = BlobMinutesToUnixDays(*through);
    }
    // False once the series is complete.
    bool Add(int64_t day) {
        if (day > last_ || dates.size() >= limit_) return false;
        dates.push_back(UnixDaysToBlobMinutes(day));
        return dates.size() < limit_;
    }
    bool Past(int64_t day) const { return day > last_ || dates.size() >= limit_; }
    std::vector<uint32_t> dates;

private:
    size_t limit_;
    int64_t last_;
};

void Daily(const RecurrenceBlob& b, int64_t first, Sink& sink) {
    const int64_t step = b.period / kMinutesPerDay > 0 ? b.period / kMinutesPerDay : 1;
    for (int64_t day = first; sink.Add(day); day += step) {}
}

void Weekly(const RecurrenceBlob& b, int64_t first, Sink& sink) {
    const int64_t weekStart = first - (Weekday(first) - static_cast<int>(b.firstDayOfWeek % 7) + 7) % 7;
    // An every-weekday pattern written under the daily frequency keeps a
    // period of one week (some writers put 0 or a day count there).
    const int64_t weeks = b.frequency == kFrequencyDaily ? 1 : b.period;
    for (int64_t week = weekStart; !sink.Past(week); week += 7 * weeks)
        for (int i = 0; i < 7; ++i) {
            const int64_t day = week + i;
            if (day < first || !(b.dayOfWeekMask & (1u << Weekday(day)))) continue;
            if (!sink.Add(day)) return;
        }
}

// The day of `year`-`month` the pattern picks, 0 when it picks none.
int DayInMonth(const RecurrenceBlob& b, int64_t year, unsigned month) {
    const int days = DaysIn(year, month);
    if (b.patternType == kPatternMonthEnd) return days;
    if (b.patternType == kPatternMonth)
        return static_cast<int>(b.dayOfMonth) < days ? static_cast<int>(b.dayOfMonth) : days;
    // MonthNth: the nth day of the month whose weekday is in the mask, 5 the last.
    const int64_t firstDay = Os::DaysFromCivil(year, month, 1);
    int found = 0, last = 0;
    for (int d = 1; d <= days; ++d)
        if (b.dayOfWeekMask & (1u << Weekday(firstDay + d - 1))) {
            last = d;
            if (++found == static_cast<int>(b.nth) && b.nth < 5) return d;
        }
    return b.nth == 5 ? last : 0;
}

void Monthly(const RecurrenceBlob& b, int64_t first, Sink& sink) {
    const Os::CivilDate start = Os::CivilFromDays(first);
    int64_t monthIndex = start.year * 12 + (start.month - 1);
    for (;; monthIndex += b.period) {
        const int64_t year = monthIndex / 12;
        const unsigned month = static_cast<unsigned>(monthIndex % 12) + 1;
        if (sink.Past(Os::DaysFromCivil(year, month, 1))) return;
        const int day = DayInMonth(b, year, month);
        if (day == 0) continue;
        const int64_t date = Os::DaysFromCivil(year, month, static_cast<unsigned>(day));
        if (date < first) continue;
        if (!sink.Add(date)) return;
    }
}

}  // namespace

int64_t BlobMinutesToUnixDays(uint32_t minutes) { return k1601 + minutes / kMinutesPerDay; }
uint32_t UnixDaysToBlobMinutes(int64_t days) { return static_cast<uint32_t>((days - k1601) * kMinutesPerDay); }

std::vector<uint32_t> ScheduledDates(const RecurrenceBlob& blob, size_t limit, std::optional<uint32_t> through) {
    Sink sink(blob, limit, through);
    if (blob.IsHijri() || blob.period == 0 || limit == 0) return {};
    const int64_t first = BlobMinutesToUnixDays(blob.startDate);
    if (blob.patternType == kPatternDay) Daily(blob, first, sink);
    else if (blob.patternType == kPatternWeek) Weekly(blob, first, sink);
    else Monthly(blob, first, sink);
    return std::move(sink.dates);
}

}  // namespace Talvex::Oom
