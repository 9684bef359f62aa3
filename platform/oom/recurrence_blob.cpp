/*
 * Parses a recurrence blob into a RecurrenceBlob and checks that it describes one series. Reader
 * walks the bytes with a cursor, reading little-endian integers; any read past the end, or a count
 * too large for what is left, throws Refusal, and Refuse throws one with formatted text.
 * ReadRecurrenceBlob reads the pattern part, then for appointments the exception records and their
 * Unicode extensions, then runs CheckSeries; a Refusal from any step becomes the result's error
 * text, prefixed with "recurrence blob: ", and no partly read blob is returned.
 */
#include "platform/oom/recurrence_blob.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/codepage.h"
#include "platform/text/utf16.h"

namespace Talvex::Oom {
namespace {

// Thrown inside the reader only; ReadRecurrenceBlob turns it into a result.
struct Refusal {
    std::string message;
};

// Each format takes up to three %lu or %lx values; callers pass narrower integers, which widen to
// unsigned long, and a text over 199 characters is cut.
[[noreturn]] void Refuse(const char* format, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    throw Refusal{text};
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    size_t Offset() const { return at_; }
    size_t Remaining() const { return bytes_.size() - at_; }

    uint32_t Read(size_t size, const char* field) {
        Need(size, field);
        uint32_t value = 0;
        // Little-endian: the bytes 0x34 0x12 read with size 2 give 0x1234. Callers pass only 2 or
        // 4, which keeps the shifts inside 32 bits.
        for (size_t i = 0; i < size; ++i) value |= uint32_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        at_ += size;
        return value;
    }
    uint16_t U16(const char* field) { return static_cast<uint16_t>(Read(2, field)); }
    uint32_t U32(const char* field) { return Read(4, field); }
    // The view points into the caller's bytes, so it is only valid while they live; the text
    // readers convert it at once.
    std::string_view Bytes(size_t size, const char* field) {
        Need(size, field);
        std::string_view out = bytes_.substr(at_, size);
        at_ += size;
        return out;
    }
    void Skip(size_t size, const char* field) { Bytes(size, field); }

    // A count of items of at least `itemSize` bytes each must fit in what is
    // left, or a garbled count would make the reader allocate and loop for
    // nothing.
    uint32_t Count(size_t countSize, size_t itemSize, const char* field) {
        const size_t countAt = at_;
        const uint32_t count = Read(countSize, field);
        // Multiplied in 64 bits so a count of 0xFFFFFFFF cannot wrap. Example: 1000 exceptions of
        // at least 14 bytes need 14000 bytes; with 500 left the blob is refused before anything is
        // reserved.
        if (uint64_t{count} * itemSize > Remaining())
            throw Refusal{std::string(field) + " " + std::to_string(count) + " at offset " + std::to_string(countAt) +
                          " is larger than the blob"};
        return count;
    }

private:
    void Need(size_t size, const char* field) {
        // Checked against Remaining before the cursor moves, so at_ never passes the end of the
        // bytes.
        if (size > Remaining())
            throw Refusal{std::string("truncated at offset ") + std::to_string(at_) + " (" + field + ")"};
    }

    std::string_view bytes_;
    size_t at_ = 0;
};

std::vector<uint32_t> Dates(Reader& in, const char* field) {
    // Each date is four bytes, which is the item size the count is checked against.
    const uint32_t count = in.Count(4, 4, field);
    std::vector<uint32_t> dates(count);
    for (uint32_t& d : dates) d = in.U32(field);
    return dates;
}

void ReadPattern(Reader& in, RecurrenceBlob& b) {
    b.readerVersion = in.U16("reader version");
    b.writerVersion = in.U16("writer version");
    b.frequency = in.U16("frequency");
    // A frequency outside daily to yearly is refused before the rest of the pattern is read.
    if (b.frequency < kFrequencyDaily || b.frequency > kFrequencyYearly)
        Refuse("unknown recurrence frequency 0x%lx", b.frequency);
    b.patternType = in.U16("pattern type");
    b.calendarType = in.U16("calendar type");
    b.firstDateTime = in.U32("first date-time");
    b.period = in.U32("period");
    b.slidingFlag = in.U32("sliding flag");
    // Which fields follow depends on the pattern type: none for daily, a weekday mask for weekly,
    // a day of month for the month types, a mask and week number for the nth types; any other type
    // is refused.
    switch (b.patternType) {
    case kPatternDay: break;
    case kPatternWeek: b.dayOfWeekMask = in.U32("day-of-week mask"); break;
    case kPatternMonth:
    case kPatternMonthEnd:
    case kPatternHjMonth:
    case kPatternHjMonthEnd: b.dayOfMonth = in.U32("day of month"); break;
    case kPatternMonthNth:
    case kPatternHjMonthNth:
        b.dayOfWeekMask = in.U32("day-of-week mask");
        b.nth = in.U32("week of month");
        break;
    default: Refuse("unknown pattern type 0x%lx", b.patternType);
    }
    b.endType = in.U32("end type");
    // The two named end types and any value NeverEnds accepts are allowed; everything else is
    // refused.
    if (b.endType != kEndByDate && b.endType != kEndAfterCount && !b.NeverEnds())
        Refuse("unknown end type 0x%lx", b.endType);
    b.occurrenceCount = in.U32("occurrence count");
    b.firstDayOfWeek = in.U32("first day of week");
    b.deletedDates = Dates(in, "deleted instance count");
    b.modifiedDates = Dates(in, "modified instance count");
    b.startDate = in.U32("start date");
    b.endDate = in.U32("end date");
}

// The 8-bit copy of a text: a length, the same length plus one, the bytes.
std::string NarrowText(Reader& in, const char* field) {
    // The first 16-bit value, the length plus one, is read and dropped; only the second length
    // decides how many bytes are taken, converted from code page 1252.
    in.U16(field);
    const uint16_t length = in.U16(field);
    return Platform::CodePageToUtf8(in.Bytes(length, field), 1252);
}

std::string WideText(Reader& in, const char* field) {
    const uint16_t length = in.U16(field);
    // The length counts UTF-16 code units, so 5 means 10 bytes.
    return Platform::Utf16LeToUtf8(in.Bytes(size_t{length} * 2, field));
}

ExceptionRecord ReadException(Reader& in) {
    ExceptionRecord e;
    e.startDateTime = in.U32("exception start");
    e.endDateTime = in.U32("exception end");
    e.originalStartDate = in.U32("exception original start");
    e.overrideFlags = in.U16("exception override flags");
    // Reads four bytes only when the record's flag is set. The calls below follow the byte order
    // of the record, so reordering them would misread every later field.
    auto field = [&](uint16_t flag, const char* name) -> std::optional<int32_t> {
        if (!(e.overrideFlags & flag)) return std::nullopt;
        return static_cast<int32_t>(in.U32(name));
    };
    if (e.overrideFlags & kOverrideSubject) e.subject = NarrowText(in, "exception subject");
    e.meetingType = field(kOverrideMeetingType, "exception meeting type");
    e.reminderDelta = field(kOverrideReminderDelta, "exception reminder delta");
    e.reminderSet = field(kOverrideReminder, "exception reminder");
    if (e.overrideFlags & kOverrideLocation) e.location = NarrowText(in, "exception location");
    e.busyStatus = field(kOverrideBusyStatus, "exception busy status");
    e.attachment = field(kOverrideAttachment, "exception attachment");
    e.subType = field(kOverrideSubType, "exception subtype");
    e.color = field(kOverrideColor, "exception color");
    return e;
}

void ReadExtendedException(Reader& in, uint32_t writerVersion2, ExceptionRecord& e) {
    // Writers at or above that version put a sized change-highlight block first; it is skipped
    // unread.
    if (writerVersion2 >= 0x3009) {
        const uint32_t size = in.U32("change highlight size");
        in.Skip(size, "change highlight");
    }
    in.Skip(in.U32("extended exception reserved size"), "extended exception reserved block");
    // The 12 bytes of times and the Unicode texts are present only for records that override
    // subject or location; the wide texts replace the 8-bit copies read earlier.
    if (!(e.overrideFlags & (kOverrideSubject | kOverrideLocation))) return;
    in.Skip(12, "extended exception times");
    if (e.overrideFlags & kOverrideSubject) e.subject = WideText(in, "extended exception subject");
    if (e.overrideFlags & kOverrideLocation) e.location = WideText(in, "extended exception location");
    in.Skip(in.U32("extended exception reserved size 2"), "extended exception reserved block 2");
}

void ReadAppointmentPart(Reader& in, RecurrenceBlob& b) {
    b.hasAppointmentPart = true;
    b.readerVersion2 = in.U32("reader version 2");
    b.writerVersion2 = in.U32("writer version 2");
    b.startTimeOffset = in.U32("start time offset");
    b.endTimeOffset = in.U32("end time offset");
    // The smallest record is 14 bytes: three times and the flags.
    const uint32_t count = in.Count(2, 14, "exception count");
    // The reservation is bounded by the Count check, which allows at most one record per 14 bytes
    // left.
    b.exceptions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) b.exceptions.push_back(ReadException(in));
    in.Skip(in.U32("reserved block 1 size"), "reserved block 1");
    // Writers older than 2007 end the blob here; the Unicode texts are a
    // refinement, so their absence is not damage.
    if (in.Remaining() == 0) return;
    // The extended records follow in the same order as the exception records and are matched to
    // them by position.
    for (ExceptionRecord& e : b.exceptions) ReadExtendedException(in, b.writerVersion2, e);
    in.Skip(in.U32("reserved block 2 size"), "reserved block 2");
}

// The checks that make the pattern one series: a period, days for the
// patterns that need them, and exceptions that replace an occurrence of it.
void CheckSeries(const RecurrenceBlob& b) {
    // A daily pattern must step by whole days: a period of 2 × kMinutesPerDay passes, and one that
    // is not a multiple of kMinutesPerDay is refused.
    if (b.period == 0) Refuse("period 0");
    if (b.frequency == kFrequencyDaily && b.patternType == kPatternDay && b.period % kMinutesPerDay != 0)
        Refuse("daily period %lu is not a number of days", b.period);
    // Only the low seven bits, one per weekday, count; a mask with none of them set can never pick
    // a day.
    if ((b.patternType == kPatternWeek || b.patternType == kPatternMonthNth) && (b.dayOfWeekMask & 0x7F) == 0)
        Refuse("empty day-of-week mask 0x%lx", b.dayOfWeekMask);
    if (b.patternType == kPatternMonthNth && (b.nth < 1 || b.nth > 5)) Refuse("week of month %lu", b.nth);
    if (b.patternType == kPatternMonth && (b.dayOfMonth < 1 || b.dayOfMonth > 31))
        Refuse("day of month %lu", b.dayOfMonth);
    if (b.endType == kEndAfterCount && b.occurrenceCount == 0) Refuse("a series that ends after 0 occurrences");
    if (!b.NeverEnds() && b.endDate < b.startDate) Refuse("end date %lu before start date %lu", b.endDate, b.startDate);
    // Deleted dates must lie from the start date on and, unless the series never ends, not after
    // the end date.
    for (uint32_t d : b.deletedDates)
        if (d < b.startDate || (!b.NeverEnds() && d > b.endDate))
            Refuse("deleted occurrence %lu outside the series (%lu..%lu)", d, b.startDate, b.endDate);
    for (size_t i = 0; i < b.exceptions.size(); ++i) {
        // The original start is cut to its midnight: d × kMinutesPerDay + 600 becomes d ×
        // kMinutesPerDay. That day must be among the deleted dates, so every changed occurrence
        // also counts as deleted from the pattern.
        const uint32_t day = b.exceptions[i].originalStartDate / kMinutesPerDay * kMinutesPerDay;
        if (std::find(b.deletedDates.begin(), b.deletedDates.end(), day) == b.deletedDates.end())
            Refuse("exception %lu replaces %lu, which is not an occurrence of the series", i + 1,
                   b.exceptions[i].originalStartDate);
        if (b.exceptions[i].endDateTime < b.exceptions[i].startDateTime)
            Refuse("exception %lu ends before it starts", i + 1);
    }
}

}  // namespace

BlobResult ReadRecurrenceBlob(std::string_view bytes, BlobKind kind) {
    Reader in(bytes);
    RecurrenceBlob blob;
    try {
        ReadPattern(in, blob);
        // For task blobs nothing after the pattern is read, and any trailing bytes are not
        // checked.
        if (kind == BlobKind::Appointment) ReadAppointmentPart(in, blob);
        CheckSeries(blob);
    } catch (const Refusal& refusal) {
        return {std::nullopt, "recurrence blob: " + refusal.message};
    }
    return {std::move(blob), {}};
}

}  // namespace Talvex::Oom
