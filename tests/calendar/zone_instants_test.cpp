// An appointment at every change of eight odd zones (1990-2040, an hour
// before and after), written with the item's zone and read back by the
// server, lands on the instant it had; the same with the importing machine in
// each of those zones, so where the import runs does not matter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/time/local_zone.h"
#include "platform/time/ole_date.h"
#include "tests/calendar/calendar_sim.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/zone_cases.h"

namespace Talvex::Mail {
namespace {

using TestSupport::ZoneCase;

constexpr int64_t kHalfHour = 1800;

void Describe(TimezoneDef& def, const Time::RuleZone& rule) {
    def.standardOffset = rule.standardOffset;
    def.daylightOffset = rule.daylightOffset;
    def.standard = rule.toStandard;
    def.daylight = rule.toDaylight;
}

// The machine's clock shows this instant's wall time twice and this is the
// second time: no model date (a wall time of the machine) names it.
bool SecondPassOnMachine(int64_t utc) { return Time::LocalToUtc(*Time::UtcToLocal(utc)) != utc; }

struct Sent {
    const ZoneCase* zoneCase;
    bool recurring;
    std::unique_ptr<CalendarItem> item;
    std::unique_ptr<Rpc::SetAppointmentRequest> request;
};

// The series (zone written, wall-clock texts) or the single appointment (UTC
// texts) from the case's wall time on the item's zone to half an hour after
// its instant.
Sent Build(const std::string& zone, const ZoneCase& c, bool recurring, size_t index) {
    Sent sent{&c, recurring, std::make_unique<CalendarItem>(), nullptr};
    CalendarItem& item = *sent.item;
    item.uid = zone + "-" + std::to_string(index) + (recurring ? "-series" : "-single");
    item.folderId = 10;
    Invite& invite = *item.defaultInvite;
    TimezoneDef& def = invite.AddTimezone(zone);
    Describe(def, c.rule);
    Comp& comp = invite.AddComponent();
    comp.name = c.label;
    comp.startTz = comp.endTz = &def;
    comp.start = ConvertTzDoubleToLocalDouble(&def, Time::SecondsToOleDate(c.wall)).value();
    comp.end = UtcToLocalDate(c.utc + kHalfHour).value();
    if (recurring) {
        const int weekday = Time::DateTimeFromSeconds(c.wall).weekday;
        comp.AddRule({RecurrenceKind::Weekly, 1, 1 << weekday, 0, false, 3});
    }
    sent.request = BuildCalendarRequest(item, kKindAppointment, {{}, c.utc}).request;
    return sent;
}

void CheckStored(const Sent& sent, const nlohmann::json& stored, const std::string& zone) {
    const ZoneCase& c = *sent.zoneCase;
    ASSERT_TRUE(stored.is_object()) << c.label;
    const nlohmann::json& times = stored["components"][0];
    if (sent.recurring) {
        // The text is the zone's own wall time, whatever the machine's zone.
        EXPECT_EQ(times["s"]["d"], Time::DateTimeText(c.wall)) << c.label;
        EXPECT_EQ(times["s"]["tz"], zone) << c.label;
    } else {
        EXPECT_EQ(times["s"]["d"], Time::DateTimeText(c.utc) + "Z") << c.label;
    }
    EXPECT_EQ(times["s"]["utc"], c.utc * 1000) << c.label << "\n" << stored["xml"];
    EXPECT_EQ(times["e"]["utc"], (c.utc + kHalfHour) * 1000) << c.label << "\n" << stored["xml"];
}

class ZoneInstants : public testing::TestWithParam<std::string> {};

TEST_P(ZoneInstants, EveryChangeOfEveryZoneLandsOnItsInstant) {
    for (const std::string& zone : TestSupport::OddZones()) TestSupport::ZoneCases(zone);  // before TZ moves
    TestSupport::ScopedTz machine(GetParam());
    Testing::CalendarSim sim;
    int checked = 0, secondPasses = 0;
    for (const std::string& zone : TestSupport::OddZones()) {
        const auto& cases = TestSupport::ZoneCases(zone);
        std::vector<Sent> sent;
        for (size_t i = 0; i < cases.size(); ++i) {
            const ZoneCase& c = cases[i];
            TimezoneDef def;
            Describe(def, c.rule);
            const std::optional<double> start = ConvertTzDoubleToLocalDouble(&def, Time::SecondsToOleDate(c.wall));
            ASSERT_TRUE(start) << c.label;
            // The model's dates are the machine's wall times: an instant in
            // the second pass of the machine's repeated hour comes back as the
            // first pass of its wall time.
            if (SecondPassOnMachine(c.utc)) EXPECT_LT(*LocalDateToUtc(*start), c.utc) << c.label;
            else EXPECT_EQ(LocalDateToUtc(*start), c.utc) << c.label;
            if (SecondPassOnMachine(c.utc) || SecondPassOnMachine(c.utc + kHalfHour)) {
                ++secondPasses;
                continue;
            }
            sent.push_back(Build(zone, c, true, i));
            sent.push_back(Build(zone, c, false, i));
        }
        std::vector<Rpc::Request*> requests;
        for (Sent& s : sent) requests.push_back(s.request.get());
        const auto results = sim.Send(requests, std::vector<bool>(requests.size(), false));
        const auto stored = sim.Items();
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_TRUE(results[i].stored) << sent[i].zoneCase->label << ": " << results[i].fault;
            CheckStored(sent[i], stored.at(results[i].id), zone);
            ++checked;
        }
    }
    RecordProperty("items", checked);
    RecordProperty("secondPassesOnTheMachine", secondPasses);
    std::cout << GetParam() << ": " << checked << " items, " << secondPasses
              << " instants in the machine's repeated hour\n";
}

INSTANTIATE_TEST_SUITE_P(Machine, ZoneInstants, testing::ValuesIn(TestSupport::OddZones()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return TestSupport::ZoneTestName(info.param);
                         });

}  // namespace
}  // namespace Talvex::Mail
