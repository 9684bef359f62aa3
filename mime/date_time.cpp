/*
 * Parses and formats RFC 2822 dates and implements two field bodies built on them: DateTime,
 * holding one Instant, and Stamp, holding the clauses of a Received field plus its date.
 * ParseRfc2822Date splits text into tokens and reads an optional day name, then day, month, year,
 * clock and an optional zone, into UTC seconds and a zone offset. FormatRfc2822Date reverses this
 * using the stored offset. Each Parse resets its values and leaves them zero when the text does
 * not parse.
 */
#include "mime/date_time.h"

#include <cstdio>
#include <vector>

#include "mime/internal/charset.h"
#include "mime/internal/lex.h"
#include "platform/os/civil_date.h"

namespace Talvex::Mime {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kClauseNames[] = {"from", "by", "via", "with", "id", "for"};

bool AllDigits(std::string_view s) {
    // Nine digits at most keep ToInt within int range.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int ToInt(std::string_view s) {
    int v = 0;
    // ToInt does not check its input; callers check with AllDigits first.
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Splits at blanks and commas, skipping comments.
std::vector<std::string_view> DateTokens(std::string_view s) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    for (;;) {
        Lex::SkipCfws(s, i);
        // Commas act as separators, so "Mon, 3 Feb" gives "Mon", "3" and "Feb".
        while (i < s.size() && s[i] == ',') {
            ++i;
            Lex::SkipCfws(s, i);
        }
        if (i >= s.size()) break;
        const size_t start = i;
        while (i < s.size() && !Lex::IsBlank(s[i]) && s[i] != ',' && s[i] != '(') ++i;
        tokens.push_back(s.substr(start, i - start));
    }
    return tokens;
}

bool ParseZone(std::string_view z, int& minutes) {
    // Example: "+0130" gives 90 minutes and "-0500" gives -300; "+0160" is rejected.
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && AllDigits(z.substr(1))) {
        const int hhmm = ToInt(z.substr(1));
        if (hhmm % 100 >= 60) return false;
        minutes = (hhmm / 100 * 60 + hhmm % 100) * (z[0] == '-' ? -1 : 1);
        return true;
    }
    static const struct {
        const char* name;
        int hours;
    } kZones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto& zone : kZones)
        if (EqualsNoCase(z, zone.name)) {
            minutes = zone.hours * 60;
            return true;
        }
    // Military zones carry no reliable meaning (RFC 2822 4.3): treat as UTC.
    if (z.size() == 1 && ((z[0] >= 'A' && z[0] <= 'Z') || (z[0] >= 'a' && z[0] <= 'z'))) {
        minutes = 0;
        return true;
    }
    return false;
}

bool ParseClock(std::string_view t, int& h, int& m, int& s) {
    std::string_view parts[3];
    size_t n = 0;
    size_t start = 0;
    // Position t.size() closes the last part; a fourth part fails.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == ':') {
            if (n == 3) return false;
            parts[n++] = t.substr(start, i - start);
            start = i + 1;
        }
    }
    if (n < 2) return false;
    for (size_t k = 0; k < n; ++k)
        if (!AllDigits(parts[k]) || parts[k].size() > 2) return false;
    h = ToInt(parts[0]);
    m = ToInt(parts[1]);
    s = n == 3 ? ToInt(parts[2]) : 0;
    // Seconds may be 60 for a leap second; the caller folds this to 59.
    return h < 24 && m < 60 && s <= 60;
}

}  // namespace

bool ParseRfc2822Date(std::string_view text, Instant& out) {
    std::vector<std::string_view> tok = DateTokens(text);
    size_t k = 0;
    // A leading token that is not digits must begin with a day name; only three letters are
    // compared, so "Monday" also matches.
    if (k < tok.size() && !tok[k].empty() && !AllDigits(tok[k])) {
        bool dayName = false;
        for (const char* d : kDays) dayName = dayName || (tok[k].size() >= 3 && EqualsNoCase(tok[k].substr(0, 3), d));
        if (!dayName) return false;
        ++k;
    }
    // Day, month, year and time are required; a missing zone leaves the offset at 0.
    if (tok.size() < k + 4) return false;
    if (!AllDigits(tok[k]) || tok[k].size() > 2) return false;
    const int day = ToInt(tok[k]);
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (tok[k + 1].size() >= 3 && EqualsNoCase(tok[k + 1].substr(0, 3), kMonths[m])) month = m + 1;
    if (month == 0 || !AllDigits(tok[k + 2])) return false;
    int year = ToInt(tok[k + 2]);
    // "20" gives 2020, "99" gives 1999, and "120" gives 2020.
    if (tok[k + 2].size() == 2) year += year < 50 ? 2000 : 1900;
    else if (tok[k + 2].size() == 3) year += 1900;
    int h = 0, m = 0, s = 0;
    if (!ParseClock(tok[k + 3], h, m, s)) return false;
    int zone = 0;
    if (tok.size() > k + 4 && !ParseZone(tok[k + 4], zone)) return false;
    // The day is checked only against 1..31, not against the month.
    if (day < 1 || day > 31 || year > 9999) return false;
    if (s == 60) s = 59;  // a leap second is not representable in Unix time
    const int64_t date = Talvex::Os::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t local = date * 86400 + h * 3600 + m * 60 + s;
    // Example: "10:00:00 +0100" gives 09:00 UTC with zoneMinutes 60.
    out.seconds = local - zone * 60;
    out.zoneMinutes = zone;
    return true;
}

std::string FormatRfc2822Date(const Instant& instant) {
    const int64_t local = instant.seconds + instant.zoneMinutes * 60;
    int64_t days = local / 86400;
    // Division truncates toward zero, so one second before the epoch first gives days 0 and secs
    // -1, corrected to days -1 and secs 86399.
    int64_t secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const auto [y, m, d] = Talvex::Os::CivilFromDays(days);
    // days=-1 gives (-1+11)%7 = 3, which is "Wed".
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    const int zone = instant.zoneMinutes < 0 ? -instant.zoneMinutes : instant.zoneMinutes;
    char buf[64];
    // zoneMinutes -330 is written as "-0530".
    std::snprintf(buf, sizeof(buf), "%s, %u %s %04lld %02d:%02d:%02d %c%02d%02d", kDays[weekday], d, kMonths[m - 1],
                  static_cast<long long>(y), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60), instant.zoneMinutes < 0 ? '-' : '+', zone / 60 % 100, zone % 60);
    return buf;
}

void DateTime::SetTime(int64_t unixSeconds, int zoneMinutes) {
    instant_ = {unixSeconds, zoneMinutes};
    MarkModified();
}

std::string DateTime::Generate() const { return FormatRfc2822Date(instant_); }

void DateTime::Parse() {
    instant_ = {};
    parsed_ = ParseRfc2822Date(Unfolded(), instant_);
    if (!parsed_) instant_ = {};
    modified_ = false;
}

std::unique_ptr<Node> DateTime::Clone() const {
    auto copy = std::make_unique<DateTime>();
    copy->instant_ = instant_;
    CopyStateTo(*copy);
    return copy;
}

void Stamp::Set(Clause c, std::string value) {
    clauses_[c] = std::move(value);
    MarkModified();
}

void Stamp::SetDate(const Instant& date) {
    date_ = date;
    MarkModified();
}

std::string Stamp::Generate() const {
    std::string out;
    for (int c = 0; c < kClauseCount; ++c) {
        if (clauses_[c].empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += kClauseNames[c];
        out.push_back(' ');
        out += clauses_[c];
    }
    // The date is always written, even when never set, in which case it shows the epoch.
    return out + "; " + FormatRfc2822Date(date_);
}

void Stamp::Parse() {
    for (auto& c : clauses_) c.clear();
    date_ = {};
    const std::string text = Unfolded();
    // The date is taken after the last ';', so any earlier ';' stays in the clause text.
    const size_t semi = text.rfind(';');
    parsed_ = semi != std::string::npos && ParseRfc2822Date(std::string_view(text).substr(semi + 1), date_);
    int current = -1;
    size_t i = 0;
    // When the date fails, no clause text is read at all.
    const std::string_view clauses = std::string_view(text).substr(0, parsed_ ? semi : 0);
    while (parsed_ && i < clauses.size()) {
        while (i < clauses.size() && Lex::IsBlank(clauses[i])) ++i;
        if (i >= clauses.size()) break;
        // A word runs to the next blank outside a comment.
        const size_t start = i;
        int depth = 0;
        // Blanks inside parentheses do not end a word, so "from a (b c) by d" gives from "a (b c)"
        // and by "d".
        for (; i < clauses.size() && (depth > 0 || !Lex::IsBlank(clauses[i])); ++i) {
            if (clauses[i] == '(') ++depth;
            else if (clauses[i] == ')' && depth > 0) --depth;
        }
        const std::string_view word = clauses.substr(start, i - start);
        int keyword = -1;
        for (int c = 0; c < kClauseCount; ++c)
            if (EqualsNoCase(word, kClauseNames[c])) keyword = c;
        if (keyword >= 0) {
            current = keyword;
        } else if (current < 0) {
            // A word before any keyword makes the whole field invalid, and it is cleared below.
            parsed_ = false;
        } else {
            // A repeated keyword appends to its clause with a space.
            if (!clauses_[current].empty()) clauses_[current].push_back(' ');
            clauses_[current] += word;
        }
    }
    if (!parsed_) {
        for (auto& c : clauses_) c.clear();
        date_ = {};
    }
    modified_ = false;
}

std::unique_ptr<Node> Stamp::Clone() const {
    auto copy = std::make_unique<Stamp>();
    for (int c = 0; c < kClauseCount; ++c) copy->clauses_[c] = clauses_[c];
    copy->date_ = date_;
    CopyStateTo(*copy);
    return copy;
}

}  // namespace Talvex::Mime
