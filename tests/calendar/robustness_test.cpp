// Items filled with whatever a damaged store could hand the conversion -
// codes outside their tables, NaN and huge dates, zones with fields out of
// range, bytes that are not UTF-8, control characters - still give a request
// that is well-formed XML, or a status, and never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "calendar/calendar.h"
#include "platform/xml/document.h"
#include "tests/calendar/calendar_xml.h"
#include "tests/support/scoped_tz.h"

namespace Talvex::Mail {
namespace {

// Deterministic source of damaged field values. Each seed gives the same sequence of draws, so a
// seed printed by a failing check rebuilds the exact item.
class Garbage {
public:
    explicit Garbage(uint32_t seed) : random_(seed) {}

    int32_t Int() {
        static const int32_t kEdges[] = {0,
                                         1,
                                         -1,
                                         5,
                                         7,
                                         13,
                                         59,
                                         60,
                                         1440,
                                         1441,
                                         std::numeric_limits<int32_t>::max(),
                                         std::numeric_limits<int32_t>::min()};
        // Half the time this returns a boundary value from the table. Otherwise it reinterprets a
        // full 32-bit draw as int32_t, so negative values come up as often as positive ones.
        return Pick(2) ? kEdges[Below(std::size(kEdges))] : static_cast<int32_t>(random_());
    }
    double Date() {
        static const double kEdges[] = {0.0,
                                        -1.25,
                                        45000.375,
                                        949996.999,
                                        949997.0,
                                        1e300,
                                        -1e300,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        -657434.0,
                                        2958465.99999};
        // The non-edge branch spreads a 32-bit draw from -10000 up to about 1038576, with
        // fractional parts in steps of 1/4096.
        return Pick(2) ? kEdges[Below(std::size(kEdges))] : (static_cast<double>(random_()) / 4096.0) - 10000.0;
    }
    std::string Text() {
        std::string text;
        // Below(12) gives 0 to 11 characters, so empty text is common. Each character is the low
        // byte of a draw, so NUL, control bytes and invalid UTF-8 all occur.
        for (size_t n = Below(12); n > 0; --n) text += static_cast<char>(random_());
        return text;
    }
    // Pick(n) holds with odds of about one in n. Below takes a modulo, so n must be nonzero.
    bool Pick(uint32_t oneIn) { return Below(oneIn) == 0; }
    size_t Below(size_t n) { return random_() % n; }

    template <class E>
    E Code() {
        // One time in three this casts any int, extremes included, into the enum. Otherwise it
        // casts 0 to 6, which may still lie past the last enumerator.
        return static_cast<E>(Pick(3) ? Int() : static_cast<int32_t>(Below(7)));
    }
    // Int() can be negative and % keeps the dividend's sign, so each field ranges from -(m-1) to
    // m-1. For example, -1 % 7 is -1.
    Time::TransitionRule Rule() { return {Int() % 7, Int() % 8, Int() % 14, Int() % 25, Int() % 61, Int() % 61}; }

    void Fill(Comp& comp, Invite& invite) {
        comp.isTask = Pick(3);
        comp.isPrivate = Pick(2);
        comp.allDay = Pick(3);
        comp.opaque = Pick(2);
        if (Pick(2)) comp.name = Text();
        if (Pick(2)) comp.location = Text();
        comp.start = Date();
        comp.end = Date();
        comp.completed = Date();
        if (Pick(2)) comp.recurrenceId = Date();
        // One time in five the zone id is empty. Otherwise it is random text, which may itself be
        // empty.
        TimezoneDef& tz = invite.AddTimezone(Pick(5) ? "" : Text());
        tz.standardOffset = Pick(2) ? Int() : 60;
        tz.daylightOffset = Pick(2) ? Int() : 120;
        tz.standard = Pick(2) ? Rule() : Time::TransitionRule{5, 0, 10, 3, 0, 0};
        tz.daylight = Pick(2) ? Rule() : Time::TransitionRule{5, 0, 3, 2, 0, 0};
        // Either endpoint may lose its zone independently, one time in four each.
        comp.startTz = Pick(4) ? nullptr : &tz;
        comp.endTz = Pick(4) ? nullptr : &tz;
        comp.taskStatus = Code<TaskStatus>();
        comp.status = Code<ApptStatus>();
        comp.freeBusy = Code<FreeBusy>();
        comp.partStat = Code<PartStat>();
        comp.percentComplete = Int();
        comp.importance = Int();
        comp.totalWork = Int();
        comp.actualWork = Int();
        comp.reminderMinutes = Int();
        for (size_t n = Below(3); n > 0; --n)
            comp.AddRule({Code<RecurrenceKind>(), Int(), Int(), Int(), Pick(2), Pick(2) ? Date() : Int() * 1.0});
        if (Pick(2)) comp.organizer = Attendee{Text(), Text(), Code<Role>(), Code<PartStat>(), Code<CuType>()};
        for (size_t n = Below(3); n > 0; --n)
            comp.attendees.push_back({Text(), Text(), Code<Role>(), Code<PartStat>(), Code<CuType>()});
        if (Pick(2)) invite.plainDescription = Text();
        if (Pick(2)) invite.htmlDescription = Text();
        invite.text = Text();
        if (Pick(3)) {
            invite.attachments.push_back(std::make_shared<CalendarAttachment>());
            invite.attachments.back()->uploadId = Text();
        }
    }

private:
    std::mt19937 random_;
};

// Builds requests from 1500 seeded damaged items and checks each outcome.
TEST(Robustness, DamagedItemsGiveWellFormedRequests) {
    // Pins the local zone for the test's scope, so local-time conversions do not depend on the
    // host.
    TestSupport::ScopedTz machine("Australia/Lord_Howe");
    int built = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Garbage g(seed);
        CalendarItem item;
        item.uid = g.Text();
        item.folderId = g.Int();
        // The default invite is always filled. The exception and cancellation are always added but
        // filled only half the time each. For the default invite, || short-circuits, so no Pick is
        // drawn.
        for (Invite* invite : {item.defaultInvite.get(), &item.AddException(), &item.AddCancellation()})
            if (invite == item.defaultInvite.get() || g.Pick(2)) g.Fill(invite->AddComponent(), *invite);
        // Three times in four the kind is 5, 6 or 7; otherwise it is any int.
        const int kind = g.Pick(4) ? g.Int() : 5 + static_cast<int>(g.Below(3));
        const BuiltRequest request = BuildCalendarRequest(item, kind, {{}, 1700000000});
        // A nonzero status is a refusal, and a refusal must come with no request.
        if (request.status) {
            EXPECT_FALSE(request.request) << seed;
            continue;
        }
        ASSERT_TRUE(request.request) << seed;
        const std::string xml = Testing::ElementXml(*request.request);
        // The request is serialised and reparsed. A non-empty parse result counts as well-formed
        // XML.
        EXPECT_FALSE(Xml::Document::Parse(xml).Empty()) << seed << ": " << xml;
        ++built;
    }
    // This guards against the status path absorbing almost every item: more than 800 of the 1500
    // seeds must yield a request.
    EXPECT_GT(built, 800);
}

}  // namespace
}  // namespace Talvex::Mail
