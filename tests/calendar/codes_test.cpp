/*
 * Tests the tables that turn calendar enums into the server's short codes, the mappings from raw
 * store values into those enums, and the initial values of a new Comp and Attendee. Each table is
 * probed one step past both ends, where the code must be empty.
 */
#include "calendar/codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/comp.h"

namespace Talvex::Mail {
namespace {

// Calls Code for each value from -1 to count, giving count + 2 strings with the out-of-range ones
// at both ends; Role with count 4 gives six.
template <class E>
std::vector<std::string> Codes(int count) {
    std::vector<std::string> codes;
    for (int i = -1; i <= count; ++i) codes.emplace_back(Code(static_cast<E>(i)));
    return codes;
}

TEST(Codes, TablesInOrderAndNothingOutsideThem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Codes<Role>(4), (V{"", "CH", "REQ", "OPT", "NON", ""}));
    EXPECT_EQ(Codes<PartStat>(5), (V{"", "NE", "TE", "AC", "DE", "DG", ""}));
    EXPECT_EQ(Codes<CuType>(5), (V{"", "IND", "GRO", "RES", "ROO", "UNK", ""}));
    EXPECT_EQ(Codes<ApptStatus>(5), (V{"", "TENT", "CONF", "CANC", "NEEDS_ACTION", "NONE", ""}));
    EXPECT_EQ(Codes<FreeBusy>(4), (V{"", "F", "B", "T", "O", ""}));
    EXPECT_EQ(Codes<MeetingStatus>(4), (V{"", "NON_MTG", "MTG", "RECEIVED", "CANCELED", ""}));
    EXPECT_EQ(Codes<TaskStatus>(6), (V{"", "NEED", "COMP", "INPR", "CANC", "WAITING", "DEFERRED", ""}));
    V days;
    // WeekdayCode takes a bit index, 0 for Sunday through 6 for Saturday; -1 and 7 give no code.
    for (int bit = -1; bit <= 7; ++bit) days.emplace_back(WeekdayCode(bit));
    EXPECT_EQ(days, (V{"", "SU", "MO", "TU", "WE", "TH", "FR", "SA", ""}));
}

// Each row: the store's values -1..6 and what they map to.
TEST(Codes, FromTheStoresValues) {
    using V = std::vector<std::string>;
    // Applies a mapping to the store values -1 through 6, eight results per row.
    auto over = [](auto map) {
        V out;
        for (int32_t v = -1; v <= 6; ++v) out.emplace_back(map(v));
        return out;
    };
    // Busy status 0, 1, 2, 3 gives F, T, B, O; any other value, negative included, gives T.
    EXPECT_EQ(over([](int32_t v) { return Code(FreeBusyFromBusyStatus(v)); }),
              (V{"T", "F", "T", "B", "O", "T", "T", "T"}));
    // Responses 1 and 3 both give AC, 2 gives TE and 4 DE; any other value, 0 included, gives NE.
    EXPECT_EQ(over([](int32_t v) { return Code(PartStatFromResponse(v)); }),
              (V{"NE", "NE", "AC", "TE", "AC", "DE", "NE", "NE"}));
    EXPECT_EQ(over([](int32_t v) { return Code(StatusFromResponse(v)); }),
              (V{"NONE", "NONE", "NONE", "TENT", "CONF", "CANC", "NEEDS_ACTION", "NONE"}));
    // Only responses 0 and 1 count as the organizer's side.
    EXPECT_EQ(over([](int32_t v) { return IsOrganizerSideFromResponse(v) ? "yes" : "no"; }),
              (V{"no", "yes", "yes", "no", "no", "no", "no", "no"}));
    EXPECT_EQ(over([](int32_t v) { return Code(MeetingStatusFromStore(v)); }),
              (V{"NON_MTG", "NON_MTG", "MTG", "NON_MTG", "RECEIVED", "NON_MTG", "CANCELED", "NON_MTG"}));
    EXPECT_EQ(over([](int32_t v) { return Code(RoleFromRecipientType(v)); }),
              (V{"NON", "CH", "REQ", "OPT", "NON", "NON", "NON", "NON"}));
    // Task status 0 to 4 gives NEED, INPR, COMP, WAITING, DEFERRED; any other value gives INPR,
    // the same as 1.
    EXPECT_EQ(over([](int32_t v) { return Code(TaskStatusFromStore(v)); }),
              (V{"INPR", "NEED", "INPR", "COMP", "WAITING", "DEFERRED", "INPR", "INPR"}));
    // 0 and 2 pass through as they are; any other value becomes 1.
    EXPECT_EQ(over([](int32_t v) { return std::to_string(ImportanceFromStore(v)); }),
              (V{"1", "0", "1", "2", "1", "1", "1", "1"}));
}

TEST(Codes, ANewComponentHasTheInitialValues) {
    const Comp comp;
    EXPECT_EQ(Code(comp.freeBusy), "B");
    EXPECT_TRUE(comp.opaque);
    EXPECT_EQ(Code(comp.status), "CONF");
    EXPECT_EQ(comp.importance, kImportanceNormal);
    EXPECT_EQ(Code(comp.taskStatus), "INPR");
    EXPECT_EQ(Code(comp.partStat), "NE");
    EXPECT_EQ(Code(comp.meetingStatus), "NON_MTG");
    EXPECT_EQ(comp.duration, -1);
    EXPECT_EQ(comp.storeFlagA, 1);
    EXPECT_EQ(comp.storeFlagB, 1);
    EXPECT_FALSE(comp.recurrenceId);
    const Attendee attendee;
    EXPECT_EQ(Code(attendee.role), "REQ");
    EXPECT_EQ(Code(attendee.partStat), "NE");
    EXPECT_EQ(Code(attendee.cuType), "UNK");
}

}  // namespace
}  // namespace Talvex::Mail
