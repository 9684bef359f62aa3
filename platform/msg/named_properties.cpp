/*
 * Builds the named-property mapping of a .msg file and writes it out as the __nameid_version1.0
 * storage. IdFor gives each distinct name an index in first-seen order and registers its GUID.
 * Write then turns the collected names into a GUID stream, an entry stream, a string stream and up
 * to 31 hash bucket streams. IdFor calls must all come before Write, which only reads the map.
 */
#include "platform/msg/named_properties.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/text/utf16.h"

namespace Talvex::Platform::Msg {

namespace {

// 0x1F = 31 bucket streams, numbered 0 to 30 and named 0x1000 + bucket.
constexpr uint32_t kBuckets = 0x1F;
// Indexes run from 0 to 0x7FFE, so 0x8000 + index stays at most 0xFFFE.
constexpr size_t kMaxNames = 0x7FFF;

// Lookup table for the reflected CRC, built once by the static in NameCrc.
std::array<uint32_t, 256> CrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

void Append32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Append16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// E.g. StreamName(0x0003) gives "__substg1.0_00030102".
std::string StreamName(uint32_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%04X0102", id);
    return name;
}

}  // namespace

uint32_t NameCrc(const std::string& bytes) {
    static const std::array<uint32_t, 256> table = CrcTable();
    uint32_t crc = 0;
    // Table-driven, one byte at a time; an empty input gives 0.
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::optional<uint16_t> NamedPropertyMap::IdFor(const Mapi::NamedProperty& name) {
    // Normalises the key: a numeric name ignores its string and a string name ignores its LID, so
    // two names that differ only in the unused field share one index.
    Mapi::NamedProperty key = name;
    if (key.kind == Mapi::MNID_ID) key.name.clear();
    else key.lid = 0;
    auto it = index_.find(key);
    if (it != index_.end()) return static_cast<uint16_t>(0x8000 + it->second);
    // Once the map is full, new names get no id and the caller leaves their properties out.
    if (names_.size() >= kMaxNames) return std::nullopt;
    uint16_t index = static_cast<uint16_t>(names_.size());
    names_.push_back(key);
    index_[key] = index;
    // A GUID is stored the first time it is seen, except the two well-known sets, which have fixed
    // indexes.
    if (GuidIndex(key.guid) == 0) guids_.push_back(key.guid);
    return static_cast<uint16_t>(0x8000 + index);
}

// 1 = PS_MAPI, 2 = PS_PUBLIC_STRINGS, 3 on = the GUID stream; 0 = not there.
uint16_t NamedPropertyMap::GuidIndex(const Mapi::Guid& guid) const {
    if (guid == Mapi::PS_MAPI) return 1;
    if (guid == Mapi::PS_PUBLIC_STRINGS) return 2;
    auto it = std::find(guids_.begin(), guids_.end(), guid);
    // The first stored GUID gets index 3, the next 4, and so on.
    return it == guids_.end() ? 0 : static_cast<uint16_t>(3 + (it - guids_.begin()));
}

bool NamedPropertyMap::Write(CompoundFileWriter& file) const {
    std::string guidStream, entryStream, stringStream;
    std::vector<std::string> buckets(kBuckets);
    for (const Mapi::Guid& g : guids_) guidStream.append(reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size());
    for (size_t index = 0; index < names_.size(); ++index) {
        const Mapi::NamedProperty& n = names_[index];
        const bool isString = n.kind == Mapi::MNID_STRING;
        // E.g. GUID index 3 with a string name gives (3 << 1) | 1 = 7.
        const uint16_t kindAndGuid = static_cast<uint16_t>((GuidIndex(n.guid) << 1) | (isString ? 1 : 0));
        uint32_t key = n.lid;   // entry stream: the LID, or the name's offset
        uint32_t hash = n.lid;  // hash buckets: the LID, or the name's CRC
        if (isString) {
            // A string name is stored as a 4-byte length plus UTF-16LE, padded to 4 bytes; e.g. a
            // 5-character name takes 4 + 10 = 14 bytes, padded to 16. Its entry key is its offset
            // in the string stream.
            std::string utf16 = Utf8ToUtf16Le(n.name);
            key = static_cast<uint32_t>(stringStream.size());
            hash = NameCrc(utf16);
            Append32(stringStream, static_cast<uint32_t>(utf16.size()));
            stringStream += utf16;
            stringStream.resize((stringStream.size() + 3) / 4 * 4, '\0');
        }
        Append32(entryStream, key);
        Append16(entryStream, kindAndGuid);
        Append16(entryStream, static_cast<uint16_t>(index));
        // The bucket is (hash ^ kindAndGuid) % 31; each bucket entry repeats the hash, kind and
        // index.
        std::string& bucket = buckets[(hash ^ kindAndGuid) % kBuckets];
        Append32(bucket, hash);
        Append16(bucket, kindAndGuid);
        Append16(bucket, static_cast<uint16_t>(index));
    }
    CompoundFileWriter::EntryId storage = 0;
    if (!file.AddStorage(CompoundFileWriter::kRoot, "__nameid_version1.0", storage) ||
        !file.AddStream(storage, StreamName(0x0002), guidStream) ||
        !file.AddStream(storage, StreamName(0x0003), entryStream) ||
        !file.AddStream(storage, StreamName(0x0004), stringStream))
        return false;
    // An empty bucket gets no stream at all.
    for (uint32_t b = 0; b < kBuckets; ++b)
        if (!buckets[b].empty() && !file.AddStream(storage, StreamName(0x1000 + b), buckets[b])) return false;
    return true;
}

}  // namespace Talvex::Platform::Msg
