// `recur`: the rules of a series and where the series ends.
#include <cmath>
#include <limits>
#include <string>

#include "calendar/date_text.h"
#include "calendar/request_writer_p.h"
#include "core/log.h"

namespace Talvex::Mail::Writer {
namespace {

// One row per recurrence kind: the printf format for the count log, the server's freq code, and
// whether that format takes the rule's interval (p1) as its first argument.
struct KindText {
    const char* log;
    const char* freq;
    int daysPerInterval;  // the span of one step, for a series that ends after a count
    bool interval;
};

// Indexes the table by the kind's numeric value. Any value outside 0..5 gives null, and
// WriteRecurrence then logs and skips the rule.
const KindText* TextOf(RecurrenceKind kind) {
    static const KindText kTexts[] = {
        {"DAILY: Interval: %lu  rend: %f  total days: %f", "DAI", 1, true},
        {"MONTHLY: Interval: %lu  rend: %f  total days: %f", "MON", 31, true},
        {"MONTHNTH: Interval: %lu  rend: %f  total days: %f", "MON", 31, true},
        {"WEEKLY: Interval: %lu  rend: %f  total days: %f", "WEE", 7, true},
        {"YEARLY: rend: %f  total days: %f", "YEA", 365, false},
        {"YEARNTH: rend: %f  total days: %f", "YEA", 365, false},
    };
    const auto i = static_cast<int32_t>(kind);
    return i >= 0 && i < 6 ? &kTexts[i] : nullptr;
}

void IntChild(xmlNodePtr rule, const char* name, const char* attr, int64_t value) {
    Attr(Child(rule, name), attr, std::to_string(value));
}

// Only bits 0..6 count. A mask of 0x22 writes one byday with two wkday children, for bits 1 and 5,
// and a mask with none of them writes no byday at all.
void WriteDays(xmlNodePtr rule, int32_t mask) {
    if ((mask & 0x7F) == 0) return;
    xmlNodePtr byday = Child(rule, "byday");
    for (int bit = 0; bit < 7; ++bit)
        if (mask & (1 << bit)) Attr(Child(byday, "wkday"), "day", WeekdayCode(bit));
}

// The store's position 5 means "the last"; the server reads 5 as the fifth,
// which most months lack.
int64_t Position(int32_t position) { return position == 5 ? -1 : position; }

// Each kind keeps its numbers in different fields: daily, weekly and monthly kinds carry the
// interval in p1, while yearly kinds write no interval and use p1 for the month day or the
// position.
void WriteRuleBody(xmlNodePtr rule, const RecurrenceRule& r) {
    switch (r.kind) {
    case RecurrenceKind::Daily:
    case RecurrenceKind::Weekly:
        IntChild(rule, "interval", "ival", r.p1);
        WriteDays(rule, r.p2);
        break;
    case RecurrenceKind::MonthlyByDay:
        IntChild(rule, "interval", "ival", r.p1);
        IntChild(rule, "bymonthday", "modaylist", r.p2);
        break;
    case RecurrenceKind::MonthlyByPosition:
        IntChild(rule, "interval", "ival", r.p1);
        WriteDays(rule, r.p3);
        IntChild(rule, "bysetpos", "poslist", Position(r.p2));
        break;
    case RecurrenceKind::YearlyByDay:
        IntChild(rule, "bymonthday", "modaylist", r.p1);
        IntChild(rule, "bymonth", "molist", r.p2);
        break;
    case RecurrenceKind::YearlyByPosition:
        WriteDays(rule, r.p2);
        IntChild(rule, "bymonth", "molist", r.p3);
        IntChild(rule, "bysetpos", "poslist", Position(r.p1));
        break;
    }
}

// A count the server can take: a whole number of at least 1.
std::optional<int32_t> OccurrenceCount(double end) {
    // NaN, infinities, values below 1 and values above INT32_MAX are refused. Anything else is
    // truncated, so 3.7 gives 3.
    if (!std::isfinite(end) || end < 1 || end > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(end);
}

// Gives an empty string when TimedText has no text, so the log lines still print.
std::string UtcTextOf(double date) { return TimedText(date, nullptr).value_or(""); }

// Writes the end of one rule; returns the series end it gives, if any.
std::optional<double> WriteRuleEnd(xmlNodePtr rule, const RecurrenceRule& r, const KindText& text, const Comp& comp) {
    // The until element is added only when the end converts to a date in the end zone, but r.end
    // is returned as the series end either way.
    if (r.hasEndDate) {
        if (auto until = DateOnlyText(r.end, comp.endTz)) Attr(Child(rule, "until"), "d", *until);
        LogMessage("INTERNAL(WithEndDate):END DATE TIME: %s", UtcTextOf(r.end));
        return r.end;
    }
    // Without an end date, r.end holds a count, and 0 means this rule sets no end.
    if (r.end == 0) return std::nullopt;
    const std::optional<int32_t> count = OccurrenceCount(r.end);
    if (!count) {
        LogMessage("Recurrence count %f is no number of occurrences; the series is written without end", r.end);
        return std::nullopt;
    }
    IntChild(rule, "count", "num", *count);
    // The estimated end spans count-1 steps. A weekly rule with p1 = 2 and count 5 gives 4 * 2 * 7
    // = 56 days; yearly kinds ignore p1, so count 3 gives 2 * 365 = 730 days.
    const int intervals = text.interval ? r.p1 : 1;
    const double span = static_cast<double>(*count - 1) * intervals * text.daysPerInterval;
    // p1 is cast through uint32_t to unsigned long to match the %lu in the kind's format.
    if (text.interval) LogMessage(text.log, static_cast<unsigned long>(static_cast<uint32_t>(r.p1)), r.end, span);
    else LogMessage(text.log, r.end, span);
    const double seriesEnd = comp.start + span;
    LogMessage("INTERNAL(WithOccurrenceCount):START TIME: %s          END DATE TIME: %s", UtcTextOf(comp.start),
               UtcTextOf(seriesEnd));
    return seriesEnd;
}

}  // namespace

std::optional<double> WriteRecurrence(xmlNodePtr inv, const Comp& comp) {
    if (!comp.isRecurring) return std::nullopt;
    xmlNodePtr add = Child(Child(inv, "recur"), "add");
    // Stays +infinity when no rule has an end. Otherwise each rule with an end overwrites it, so
    // the last such rule decides.
    double seriesEnd = std::numeric_limits<double>::infinity();
    for (const RecurrenceRule& r : comp.rules) {
        const KindText* text = TextOf(r.kind);
        if (!text) {
            LogMessage("Unknown recurrence kind %d, rule skipped", static_cast<int32_t>(r.kind));
            continue;
        }
        xmlNodePtr rule = Child(add, "rule");
        Attr(rule, "freq", text->freq);
        WriteRuleBody(rule, r);
        if (auto end = WriteRuleEnd(rule, r, *text, comp)) seriesEnd = *end;
    }
    return seriesEnd;
}

}  // namespace Talvex::Mail::Writer
