// The recurrence blob reader: the blob Outlook wrote for a weekly series with
// two moved occurrences and one deleted one, read field by field; a table of
// damaged blobs, each refused with a message naming what is wrong; and every
// truncation and many random corruptions of a valid blob, none of which may
// crash or be read as a series that is not there.
#include <gtest/gtest.h>

#include <random>

#include "platform/oom/recurrence_blob.h"
#include "platform/oom/recurrence_pattern.h"

namespace Talvex::Oom {
namespace {

std::string Hex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// An appointment Outlook saved: every Tuesday 08:00-08:30 Pacific from
// 2016-08-02, never ending; 08-09 deleted, 08-23 moved to 09:00, 08-30 to 10:00.
const std::string kOutlookWeekly =
    Hex("04300430 0B20 0100 0000 C0210000 01000000 00000000"
        "04000000"
        "23200000 0A000000 00000000"
        "03000000 805C070D 40AB070D A0D2070D"
        "02000000 40AB070D A0D2070D"
        "2035070D DF80E95A"
        "06300000 09300000 E0010000 FE010000 0200"
        "5CAD070D 7AAD070D 20AD070D 0002"
        "F8D4070D 16D5070D 80D4070D 0002"
        "00000000"
        "04000000 00000000 00000000"
        "04000000 00000000 00000000"
        "00000000");

// OLE automation date of a civil date-time.
double Ole(int y, int m, int d, int h = 0, int mi = 0) {
    // Days from 1899-12-30, by the civil-from-days rule of the tests' own.
    auto days = [](int64_t year, int month, int day) {
        year -= month <= 2;
        const int64_t era = (year >= 0 ? year : year - 399) / 400;
        const int64_t yoe = year - era * 400;
        const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    return static_cast<double>(days(y, m, d) - days(1899, 12, 30)) + (h * 60 + mi) / 1440.0;
}

TEST(RecurrenceBlob, ReadsTheBlobOutlookWrote) {
    const BlobResult read = ReadRecurrenceBlob(kOutlookWeekly, BlobKind::Appointment);
    ASSERT_TRUE(read.blob) << read.error;
    const RecurrenceBlob& b = *read.blob;
    EXPECT_EQ(b.frequency, kFrequencyWeekly);
    EXPECT_EQ(b.patternType, kPatternWeek);
    EXPECT_EQ(b.dayOfWeekMask, 0x04u);
    EXPECT_EQ(b.firstDateTime, 8640u);
    EXPECT_TRUE(b.NeverEnds());
    EXPECT_EQ(b.deletedDates.size(), 3u);
    EXPECT_EQ(b.modifiedDates.size(), 2u);
    EXPECT_EQ(b.startTimeOffset, 480u);
    EXPECT_EQ(b.endTimeOffset, 510u);
    ASSERT_EQ(b.exceptions.size(), 2u);
    EXPECT_EQ(b.exceptions[0].overrideFlags, kOverrideBody);
    EXPECT_FALSE(b.exceptions[0].subject);

    const PatternResult pattern = PatternFromBlob(b);
    ASSERT_TRUE(pattern.pattern) << pattern.error;
    const RecurrencePattern& p = *pattern.pattern;
    EXPECT_EQ(p.recurrenceType, RecurrenceType::Weekly);
    EXPECT_EQ(p.interval, 1);
    EXPECT_EQ(p.dayOfWeekMask, 0x04);
    EXPECT_TRUE(p.noEndDate);
    EXPECT_DOUBLE_EQ(p.patternStartDate, Ole(2016, 8, 2));
    EXPECT_DOUBLE_EQ(p.startTime, 8 / 24.0);
    EXPECT_DOUBLE_EQ(p.endTime, 8.5 / 24.0);
    EXPECT_EQ(p.duration, 30);
    ASSERT_EQ(p.exceptions.size(), 3u);
    EXPECT_TRUE(p.exceptions[0].deleted);
    EXPECT_DOUBLE_EQ(p.exceptions[0].originalDate, Ole(2016, 8, 9, 8));
    EXPECT_FALSE(p.exceptions[1].deleted);
    EXPECT_DOUBLE_EQ(p.exceptions[1].originalDate, Ole(2016, 8, 23, 8));
    EXPECT_DOUBLE_EQ(p.exceptions[1].scheduledDate, Ole(2016, 8, 23));
    EXPECT_DOUBLE_EQ(p.exceptions[1].start, Ole(2016, 8, 23, 9));
    EXPECT_DOUBLE_EQ(p.exceptions[1].end, Ole(2016, 8, 23, 9, 30));
    EXPECT_DOUBLE_EQ(p.exceptions[2].start, Ole(2016, 8, 30, 10));
}

TEST(RecurrenceBlob, ATaskBlobHasNoAppointmentPart) {
    // The pattern part alone (up to the end date) is what a task stores.
    const std::string task = kOutlookWeekly.substr(0, 22 + 4 + 12 + 16 + 12 + 8);
    const BlobResult read = ReadRecurrenceBlob(task, BlobKind::Task);
    ASSERT_TRUE(read.blob) << read.error;
    EXPECT_FALSE(read.blob->hasAppointmentPart);
    // The same bytes lack the appointment part an appointment needs.
    EXPECT_FALSE(ReadRecurrenceBlob(task, BlobKind::Appointment).blob);
}

TEST(RecurrenceBlob, AnOlderWriterEndsBeforeTheExtendedExceptions) {
    const std::string older = kOutlookWeekly.substr(0, kOutlookWeekly.size() - 4 - 24);
    const BlobResult read = ReadRecurrenceBlob(older, BlobKind::Appointment);
    ASSERT_TRUE(read.blob) << read.error;
    EXPECT_EQ(read.blob->exceptions.size(), 2u);
}

std::string Patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

struct Damaged {
    const char* name;
    std::string bytes;
    const char* message;  // a part of the refusal text
};

TEST(RecurrenceBlob, DamagedBlobsAreRefusedWithTheirReason) {
    const std::vector<Damaged> cases = {
        {"empty", "", "truncated at offset 0"},
        {"cut in the pattern", kOutlookWeekly.substr(0, 30), "truncated at offset 30"},
        {"unknown frequency", Patched(kOutlookWeekly, 4, Hex("FF20")), "frequency"},
        {"unknown pattern type", Patched(kOutlookWeekly, 6, Hex("0700")), "pattern type"},
        {"unknown end type", Patched(kOutlookWeekly, 26, Hex("24200000")), "end type"},
        {"period 0", Patched(kOutlookWeekly, 14, Hex("00000000")), "period 0"},
        {"empty day mask", Patched(kOutlookWeekly, 22, Hex("00000000")), "day-of-week mask"},
        {"deleted count larger than the blob", Patched(kOutlookWeekly, 38, Hex("FFFFFF0F")),
         "deleted instance count 268435455 at offset 38 is larger than the blob"},
        {"exception count larger than the blob", Patched(kOutlookWeekly, 90, Hex("FF00")),
         "exception count 255 at offset 90 is larger than the blob"},
        {"exception outside the series", Patched(kOutlookWeekly, 100, Hex("C0B2070D")),
         "which is not an occurrence of the series"},
        {"Hijri month", Patched(kOutlookWeekly, 6, Hex("0A00")), ""},  // refused by the pattern, below
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        const BlobResult read = ReadRecurrenceBlob(c.bytes, BlobKind::Appointment);
        if (std::string(c.name) == "Hijri month") {
            ASSERT_TRUE(read.blob) << read.error;
            const PatternResult p = PatternFromBlob(*read.blob);
            EXPECT_FALSE(p.pattern);
            EXPECT_NE(p.error.find("Hijri"), std::string::npos) << p.error;
            continue;
        }
        EXPECT_FALSE(read.blob);
        EXPECT_EQ(read.error.rfind("recurrence blob: ", 0), 0u) << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
    }
}

TEST(RecurrenceBlob, ADeletedDateThatIsNoOccurrenceIsRefusedByThePattern) {
    // 2016-08-10 is a Wednesday, inside the series' dates but not a Tuesday.
    const std::string wednesday = Patched(kOutlookWeekly, 42, Hex("2062070D"));
    const BlobResult read = ReadRecurrenceBlob(wednesday, BlobKind::Appointment);
    ASSERT_TRUE(read.blob) << read.error;
    const PatternResult p = PatternFromBlob(*read.blob);
    EXPECT_FALSE(p.pattern);
    EXPECT_NE(p.error.find("is not an occurrence of the series"), std::string::npos) << p.error;
}

TEST(RecurrenceBlob, EveryTruncationIsRefusedOrAWholeSeries) {
    for (size_t size = 0; size < kOutlookWeekly.size(); ++size) {
        const BlobResult read = ReadRecurrenceBlob(kOutlookWeekly.substr(0, size), BlobKind::Appointment);
        // The one shorter form that is whole: the blob of a writer without
        // the extended exceptions.
        const bool whole = size == kOutlookWeekly.size() - 28;
        EXPECT_EQ(read.blob.has_value(), whole) << size << ": " << read.error;
    }
}

TEST(RecurrenceBlob, RandomCorruptionNeverCrashes) {
    std::mt19937 random(20261213);
    size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = kOutlookWeekly;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        const BlobResult read = ReadRecurrenceBlob(bytes, BlobKind::Appointment);
        if (!read.blob) {
            ++refused;
            EXPECT_FALSE(read.error.empty());
            continue;
        }
        const PatternResult p = PatternFromBlob(*read.blob);
        if (p.pattern) {
            EXPECT_GE(p.pattern->interval, 0);
        }
    }
    EXPECT_GT(refused, 1000u);
}

}  // namespace
}  // namespace Talvex::Oom
