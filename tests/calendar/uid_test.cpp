#include "calendar/uid.h"

#include <gtest/gtest.h>

#include <string>

namespace Talvex::Mail {
namespace {

std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A global object id of `size` bytes (bytes 0x80 upwards, so none is NUL or
// printable) with "vCal-Uid" at byte `markerAt` and, as far as it fits, `text`
// at byte 52 followed by a NUL.
std::string Id(size_t size, size_t markerAt, const std::string& text = "") {
    std::string id(size, '\0');
    for (size_t i = 0; i < size; ++i) id[i] = static_cast<char>(0x80 + i % 100);
    const std::string marker = "vCal-Uid";
    for (size_t i = 0; i < marker.size() && markerAt + i < size; ++i) id[markerAt + i] = marker[i];
    for (size_t i = 0; i < text.size() && 52 + i < size; ++i) id[52 + i] = text[i];
    if (52 + text.size() < size) id[52 + text.size()] = '\0';
    return id;
}

TEST(Uid, VCalendarTextFromByte52) {
    const std::string id = Id(80, 40, "abc-123@example.com");
    EXPECT_EQ(UidFromGlobalObjectId(id), "abc-123@example.com");
}

TEST(Uid, WithoutNulTheTextRunsToTheEnd) { EXPECT_EQ(UidFromGlobalObjectId(Id(60, 40, "12345678")), "12345678"); }

// Every length from 0 to 100 bytes, with the marker where it belongs, one
// byte off either way and cut off by the end: a UID that is either the text
// or the whole id in hex, never a read past the end.
TEST(Uid, EveryLengthAndMarkerPosition) {
    for (size_t size = 0; size <= 100; ++size) {
        for (size_t markerAt : {39u, 40u, 41u}) {
            const std::string id = Id(size, markerAt, "UID");
            const std::string uid = UidFromGlobalObjectId(id);
            const bool vcal = markerAt == 40 && size > 52;
            if (vcal) EXPECT_EQ(uid, size >= 55 ? "UID" : std::string("UID").substr(0, size - 52)) << size;
            else EXPECT_EQ(uid, HexOf(id)) << size << " marker at " << markerAt;
        }
    }
}

TEST(Uid, FortyEightBytesOrLessAreAlwaysHex) {
    const std::string id = Id(48, 40);
    EXPECT_EQ(UidFromGlobalObjectId(id), HexOf(id));
    EXPECT_EQ(UidFromGlobalObjectId(""), "");
    EXPECT_EQ(UidFromGlobalObjectId(std::string("\x04\x00\xFF", 3)), "0400FF");
}

// A text that could not stand in a request, or none at all, gives the hex
// form, which is the same on every run.
TEST(Uid, UnusableVCalendarTextFallsBackToHex) {
    for (const std::string& text : {std::string("\0abc", 4), std::string("ab\x01"), std::string("caf\xC3\xA9")}) {
        const std::string id = Id(52 + text.size(), 40, text);
        EXPECT_EQ(UidFromGlobalObjectId(id), HexOf(id)) << HexOf(text);
    }
    const std::string markerOnly = Id(52, 40);
    EXPECT_EQ(UidFromGlobalObjectId(markerOnly), HexOf(markerOnly));
}

}  // namespace
}  // namespace Talvex::Mail
