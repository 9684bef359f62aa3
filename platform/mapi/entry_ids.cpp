/*
 * Builds and parses the byte layouts of three kinds of entry ID. The first is a 24-byte PST object
 * ID: four flag bytes, the store's 16-byte record key, then a little-endian NID. The second is a
 * one-off address ID: four flag bytes, the one-off provider UID, two zero bytes, a 16-bit flags
 * word, then three NUL-terminated strings. The third is a wrapped PST store ID that names the file
 * path. Each Make function has a reader that checks the same fixed offsets, so a layout change
 * must be made on both sides. Text is converted to and from UTF-8 by the codepage helpers.
 */
#include "platform/mapi/entry_ids.h"

#include <cctype>

#include "platform/text/codepage.h"
#include "platform/text/utf16.h"

namespace Talvex::Platform::Mapi {

namespace {

// Turns a list of byte values (each 0..255) into a string holding exactly those bytes; the fixed
// UIDs below are built with it.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// MUIDSTOREWRAP: the provider UID of wrapped store entry IDs.
const std::string kStoreWrapUid =
    Bytes({0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A, 0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2});
// The NUL is appended on its own because a literal's terminator is not part of a std::string; it
// makes the name 10 bytes, which the offsets in PathOfPstStoreEntryId rely on.
const std::string kPstDll = std::string("mspst.dll") + '\0';

// Little-endian, low byte first: 0x122 appends the bytes 22 01 00 00.
void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads a NUL-terminated string of 1- or 2-byte units at `pos`.
bool ReadString(const std::string& b, size_t& pos, bool wide, std::string& raw) {
    // On success pos lands just past the terminator. If the data ends before a terminator, the
    // result is false and raw keeps the partial text. A wide unit counts as the terminator only
    // when both of its bytes are zero, so a UTF-16 unit with one zero byte is kept as text.
    size_t unit = wide ? 2 : 1;
    raw.clear();
    while (pos + unit <= b.size()) {
        bool nul = b[pos] == 0 && (!wide || b[pos + 1] == 0);
        if (nul) {
            pos += unit;
            return true;
        }
        raw.append(b, pos, unit);
        pos += unit;
    }
    return false;
}

// Works byte by byte through std::toupper, so in the default C locale only ASCII letters change.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::string kOneOffProviderUid =
    Bytes({0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02});
const std::string kPstProviderUid =
    Bytes({0x4E, 0x49, 0x54, 0x41, 0xF9, 0xBF, 0xB8, 0x01, 0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00});

// A record key shorter than 16 bytes is padded with zeros and a longer one is cut to 16, so the
// result is always 24 bytes.
std::string MakePstEntryId(const std::string& recordKey, uint32_t nid) {
    std::string e(4, '\0');
    e += recordKey.substr(0, 16);
    e.resize(20, '\0');
    PutLe32(e, nid);
    return e;
}

// Only the length is checked here. The flag bytes are ignored, and matching the record key to a
// store is left to the caller.
bool ParsePstEntryId(const std::string& entryId, std::string& recordKey, uint32_t& nid) {
    if (entryId.size() != 24) return false;
    recordKey = entryId.substr(4, 16);
    nid = 0;
    for (int i = 0; i < 4; ++i) nid |= static_cast<uint32_t>(static_cast<unsigned char>(entryId[20 + i])) << (8 * i);
    return true;
}

// Requires the whole 24-byte head (flags, UID, two bytes, flags word) before any of the strings.
bool IsOneOffEntryId(const std::string& entryId) {
    return entryId.size() >= 24 && entryId.compare(4, 16, kOneOffProviderUid) == 0;
}

std::optional<OneOffAddress> ParseOneOffEntryId(const std::string& entryId, uint32_t ansiCodePage) {
    if (!IsOneOffEntryId(entryId)) return std::nullopt;
    OneOffAddress a;
    a.flags =
        static_cast<uint16_t>(static_cast<unsigned char>(entryId[22]) | static_cast<unsigned char>(entryId[23]) << 8);
    // Bit 0x8000 of the flags word marks the strings as UTF-16LE; without it they are 8-bit text
    // in ansiCodePage.
    a.unicode = (a.flags & 0x8000) != 0;
    size_t pos = 24;
    std::string raw[3];
    // The three strings follow each other from offset 24: display name, address type, email
    // address. If any one lacks a terminator, the whole parse fails.
    for (auto& r : raw)
        if (!ReadString(entryId, pos, a.unicode, r)) return std::nullopt;
    std::string* fields[3] = {&a.displayName, &a.addressType, &a.emailAddress};
    // 1200 is the code page number for UTF-16LE.
    for (int k = 0; k < 3; ++k) Platform::CodePageToUtf8(raw[k], a.unicode ? 1200 : ansiCodePage, *fields[k]);
    return a;
}

std::string MakeOneOffEntryId(const OneOffAddress& a) {
    std::string e(4, '\0');
    e += kOneOffProviderUid;
    e += std::string(2, '\0');
    // The unicode bit comes from a.unicode, not from a.flags, so the written flags word always
    // matches how the strings are encoded.
    uint16_t flags = static_cast<uint16_t>((a.flags & 0x7FFF) | (a.unicode ? 0x8000 : 0));
    e.push_back(static_cast<char>(flags & 0xFF));
    e.push_back(static_cast<char>(flags >> 8));
    for (const std::string* s : {&a.displayName, &a.addressType, &a.emailAddress}) {
        if (a.unicode) {
            e += Platform::Utf8ToUtf16Le(*s);
            e += std::string(2, '\0');
        } else {
            std::string bytes;
            // 8-bit one-offs are always written in Windows-1252, whatever code page a later reader
            // passes to ParseOneOffEntryId.
            Platform::Utf8ToCodePage(*s, 1252, bytes);
            e += bytes;
            e.push_back('\0');
        }
    }
    return e;
}

std::string OneOffSearchKey(const OneOffAddress& a) {
    return Upper(a.addressType) + ":" + Upper(a.emailAddress) + '\0';
}

std::string MakePstStoreEntryId(const std::string& path) {
    std::string e(4, '\0');
    e += kStoreWrapUid;
    e.push_back(0);  // version
    e.push_back(0);  // flag
    e += kPstDll;
    while (e.size() % 4) e.push_back('\0');
    e += std::string(4, '\0');
    e += kPstProviderUid;
    e += path;
    e.push_back('\0');
    return e;
}

std::optional<std::string> PathOfPstStoreEntryId(const std::string& e) {
    // Mirrors MakePstStoreEntryId's offsets: head is 4+16+2+10 = 32, so the path starts at 32+4+16
    // = 52.
    size_t head = 4 + 16 + 2 + kPstDll.size();
    while (head % 4) ++head;
    size_t pathAt = head + 4 + 16;
    // The size test comes first so that every compare below stays inside the data. At least the
    // terminating NUL must follow the head, and an empty path gives an empty string.
    if (e.size() <= pathAt || e.compare(4, 16, kStoreWrapUid) != 0 || e.compare(22, kPstDll.size(), kPstDll) != 0 ||
        e.compare(head + 4, 16, kPstProviderUid) != 0 || e.back() != '\0')
        return std::nullopt;
    return e.substr(pathAt, e.size() - pathAt - 1);
}

}  // namespace Talvex::Platform::Mapi
