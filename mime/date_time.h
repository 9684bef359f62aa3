#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/field_body.h"

namespace Talvex::Mime {

// A point in time (seconds since 1970-01-01 UTC) and the zone offset it was
// written in, in minutes east of UTC.
struct Instant {
    int64_t seconds = 0;
    int zoneMinutes = 0;
};

// RFC 2822 date: day name optional, three-letter English month names,
// obsolete zone names and two-digit years accepted.
bool ParseRfc2822Date(std::string_view text, Instant& out);
// "Mon, 3 Feb 2020 10:04:05 +0100".
std::string FormatRfc2822Date(const Instant& instant);

class DateTime : public FieldBody {
public:
    const Instant& Value() const { return instant_; }
    int64_t UnixTime() const { return instant_.seconds; }
    int ZoneMinutes() const { return instant_.zoneMinutes; }
    void SetTime(int64_t unixSeconds, int zoneMinutes = 0);

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    Instant instant_;
};

// Received: "from", "by", "via", "with", "id", "for" clauses and the date
// after ";".
class Stamp : public FieldBody {
public:
    enum Clause { kFrom, kBy, kVia, kWith, kId, kFor, kClauseCount };
    const std::string& Get(Clause c) const { return clauses_[c]; }
    void Set(Clause c, std::string value);
    const Instant& Date() const { return date_; }
    void SetDate(const Instant& date);

    void Parse() override;
    std::unique_ptr<Node> Clone() const override;

protected:
    std::string Generate() const override;

private:
    std::string clauses_[kClauseCount];
    Instant date_;
};

}  // namespace Talvex::Mime
