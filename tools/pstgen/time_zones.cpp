/*
 * Implements day-number calendar arithmetic on top of the platform's civil-date conversion, plus a
 * fixed table of Windows zones with conversion and serialization for them. Day numbers are the
 * platform's days since 1970 shifted by kDays1601To1970. ToLocal finds the year's two transitions
 * with TransitionIn and decides which side of them a UTC minute falls on. ToUtc reuses ToLocal to
 * choose between the standard and daylight offsets. TzDefinition is built by slicing TzReg's 48
 * bytes, so both must keep the same layout.
 */
#include "tools/pstgen/time_zones.h"

#include "platform/os/civil_date.h"
#include "tools/pstgen/le_bytes.h"
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {

namespace {

// SYSTEMTIME of a recurring rule: year 0, month, day of week, week, hour, minute, 0, 0.
void PutRule(std::string& s, const TransitionRule& r) {
    // Each of the eight values is written as 16 bits, giving 16 bytes per rule.
    for (int v : {0, r.month, r.dayOfWeek, r.week, r.hour, r.minute, 0, 0}) Append(s, static_cast<uint16_t>(v));
}

// Local minutes of the transition `r` in `year`.
int64_t TransitionIn(int year, const TransitionRule& r) {
    int64_t first = DayNumber(year, r.month, 1);
    // Finds the first matching weekday in the month, then adds whole weeks, and the loop below
    // pulls week 5 back into the month. For the EU summer rule in 2024: 1 March is a Friday, so
    // (0-5+7)%7 = 2 gives 3 March, and adding 28 days gives 31 March at 02:00.
    int64_t day = first + (r.dayOfWeek - DayOfWeek(first) + 7) % 7 + 7 * (r.week - 1);
    while (day >= first + DaysInMonth(year, r.month)) day -= 7;  // week 5: the last one
    return day * 1440 + r.hour * 60 + r.minute;
}

// Fields are month, dayOfWeek, week, hour and minute; kEuWinter is the last Sunday of October at
// 03:00.
const TransitionRule kEuSummer{3, 0, 5, 2, 0}, kEuWinter{10, 0, 5, 3, 0};
const TransitionRule kUsSummer{3, 0, 2, 2, 0}, kUsWinter{11, 0, 1, 2, 0};

// Each entry holds key, description, bias, standardBias, daylightBias, the standard rule and the
// daylight rule; a zone whose rules are empty has no daylight time.
const TimeZone kZones[] = {
    {"UTC", "(UTC) Coordinated Universal Time", 0, 0, 0, {}, {}},
    {"W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", -60, 0, -60, kEuWinter,
     kEuSummer},
    {"GMT Standard Time",
     "(UTC+00:00) Dublin, Edinburgh, Lisbon, London",
     0,
     0,
     -60,
     {10, 0, 5, 2, 0},
     {3, 0, 5, 1, 0}},
    {"Pacific Standard Time", "(UTC-08:00) Pacific Time (US & Canada)", 480, 0, -60, kUsWinter, kUsSummer},
    {"Eastern Standard Time", "(UTC-05:00) Eastern Time (US & Canada)", 300, 0, -60, kUsWinter, kUsSummer},
    {"Tokyo Standard Time", "(UTC+09:00) Osaka, Sapporo, Tokyo", -540, 0, 0, {}, {}},
    {"AUS Eastern Standard Time",
     "(UTC+10:00) Canberra, Melbourne, Sydney",
     -600,
     0,
     -60,
     {4, 0, 1, 3, 0},
     {10, 0, 1, 2, 0}},
};

}  // namespace

// 1601-01-01 is 134774 days before 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

int64_t DayNumber(int year, int month, int day) {
    return Os::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDays1601To1970;
}

CivilDate DateOfDay(int64_t dayNumber) {
    const Os::CivilDate date = Os::CivilFromDays(dayNumber - kDays1601To1970);
    return {static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day)};
}

// Day 0 is a Monday, so adding 8 maps it to 1. The extra 7 keeps negative day numbers positive, so
// day -1 gives 0, Sunday.
int DayOfWeek(int64_t dayNumber) { return static_cast<int>((dayNumber % 7 + 8) % 7); }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap years: February 1900 has 28 days and February 2000 has 29. month must be
    // 1..12.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t TimeZone::ToLocal(int64_t utc) const {
    int64_t standardLocal = utc - bias - standardBias;
    if (!HasDaylight()) return standardLocal;
    // The year is taken from standard local time, and each rule is converted to UTC with the
    // offset that is in force before that transition.
    int year = DateOfDay(standardLocal / 1440).year;
    int64_t summerUtc = TransitionIn(year, daylight) + bias + standardBias;
    int64_t winterUtc = TransitionIn(year, standard) + bias + daylightBias;
    // Northern zones have summer between the two transitions. When the daylight switch comes later
    // in the year, as for AUS Eastern Standard Time, summer is everything outside [winter,
    // summer).
    bool summer = summerUtc < winterUtc ? utc >= summerUtc && utc < winterUtc : !(utc >= winterUtc && utc < summerUtc);
    return summer ? utc - bias - daylightBias : standardLocal;
}

int64_t TimeZone::ToUtc(int64_t local) const {
    int64_t asStandard = local + bias + standardBias;
    // Reading local as standard time first means a wall time that occurs twice resolves to
    // standard time; if that reading fails, the daylight offset is used.
    if (ToLocal(asStandard) == local) return asStandard;
    return local + bias + daylightBias;
}

std::string TimeZone::TzReg() const {
    std::string s;
    Append(s, static_cast<int32_t>(bias));
    Append(s, static_cast<int32_t>(standardBias));
    // Zones without daylight write a zero daylight bias and empty rules. Each rule follows a
    // 16-bit zero, so the standard date sits at bytes 14..29 and the daylight date at 32..47.
    Append(s, static_cast<int32_t>(HasDaylight() ? daylightBias : 0));
    Append(s, static_cast<uint16_t>(0));
    PutRule(s, HasDaylight() ? standard : TransitionRule{});
    Append(s, static_cast<uint16_t>(0));
    PutRule(s, HasDaylight() ? daylight : TransitionRule{});
    return s;
}

std::string TimeZone::TzDefinition(uint16_t ruleFlags) const {
    std::string name = Utf16le(key), s;
    s.push_back(2);
    s.push_back(1);
    // The key length is counted in UTF-16 units, half the byte size.
    Append(s, static_cast<uint16_t>(6 + name.size()));  // flags, key length, key, rule count
    Append(s, static_cast<uint16_t>(0x0002));           // TZDEFINITION_FLAG_VALID_KEYNAME
    Append(s, static_cast<uint16_t>(name.size() / 2));
    s += name;
    Append(s, static_cast<uint16_t>(1));
    s.push_back(2);
    s.push_back(1);
    // 0x003E equals the number of bytes that follow in the rule: 2 for flags, 16 for the start, 12
    // for the biases and 32 for the two dates.
    Append(s, static_cast<uint16_t>(0x003E));
    Append(s, ruleFlags);
    // Effective from 1601-01-01: the one rule covers every date.
    for (int v : {1601, 1, 1, 1, 0, 0, 0, 0}) Append(s, static_cast<uint16_t>(v));
    // The slices skip TzReg's 16-bit zeros and keep the 12 bias bytes and the two 16-byte dates.
    std::string reg = TzReg();
    s += reg.substr(0, 12);   // the three biases
    s += reg.substr(14, 16);  // standard date
    s += reg.substr(32, 16);  // daylight date
    return s;
}

// Returns a copy of the matching table entry; keys must match exactly, including case.
std::optional<TimeZone> FindTimeZone(const std::string& key) {
    for (const auto& z : kZones) {
        if (z.key == key) return z;
    }
    return std::nullopt;
}

std::string TimeZoneNames() {
    std::string out;
    for (const auto& z : kZones) out += (out.empty() ? "" : ", ") + z.key;
    return out;
}

}  // namespace Talvex::PstGen
