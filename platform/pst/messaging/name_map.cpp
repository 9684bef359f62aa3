/*
 * Reads three byte streams from the name-to-id node's properties (GUIDs, 8-byte entry records and
 * names) and builds two maps, property id to name and name to id. Each record picks its property
 * set by index, its kind by its low bit, and holds either a numeric LID or an offset into the name
 * stream. Damaged records are reported and skipped rather than failing the load, so the map may
 * hold fewer names than the entry stream has records.
 */
#include "platform/pst/messaging/name_map.h"

#include <cstdio>
#include <tuple>

#include "platform/pst/internal/le.h"
#include "platform/pst/ltp/property_context.h"
#include "platform/text/codepage.h"

namespace Talvex::Pst {

using Platform::Utf16LeToUtf8;

const Guid kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

bool PropertyName::operator<(const PropertyName& o) const {
    // Compares GUID, then kind, then LID, then name, so byName_ orders numeric and string names
    // together without ties between different names.
    return std::tie(guid, isString, lid, name) < std::tie(o.guid, o.isString, o.lid, o.name);
}

std::string PropertyName::ToString() const {
    if (isString) return GuidToString(guid) + ":\"" + name + "\"";
    char buf[16];
    std::snprintf(buf, sizeof buf, ":0x%04X", lid);
    return GuidToString(guid) + buf;
}

namespace {

constexpr uint16_t kGuidStream = 0x0002, kEntryStream = 0x0003, kStringStream = 0x0004;

// A missing stream reads as empty and is not reported; any other failure is recorded and also
// reads as empty, so the load carries on with what remains.
std::string Stream(const PropertyContext& pc, uint16_t id, std::vector<Error>* errors) {
    auto v = pc.Get(id);
    if (!v) {
        if (errors && v.error().code != ErrorCode::NotFound) errors->push_back(v.error());
        return {};
    }
    return v->bytes;
}

}  // namespace

Result<NameMap> NameMap::Load(const Ndb& ndb, std::vector<Error>* errors) {
    NameMap map;
    auto node = ndb.OpenNode(SpecialNid::NameToIdMap);
    if (!node) {
        // A file without the node loads as an empty map rather than an error.
        if (node.error().code == ErrorCode::NotFound) return map;
        return node.error();
    }
    auto pc = PropertyContext::Open(*node);
    if (!pc) return pc.error();
    const std::string guids = Stream(*pc, kGuidStream, errors);
    const std::string entries = Stream(*pc, kEntryStream, errors);
    const std::string strings = Stream(*pc, kStringStream, errors);
    auto bad = [&](size_t k, const std::string& what) {
        if (errors)
            errors->push_back(MakeError(ErrorCode::BadStructure, SpecialNid::NameToIdMap,
                                        "named property record " + std::to_string(k) + ": " + what));
    };
    // Each record is 8 bytes: value (4), GUID index and kind (2), property index (2). A trailing
    // partial record is left for the check after the loop.
    for (size_t k = 0; k + 8 <= entries.size(); k += 8) {
        const uint8_t* r = reinterpret_cast<const uint8_t*>(entries.data()) + k;
        uint32_t value = Le32(r);
        uint16_t guidAndKind = Le16(r + 4);
        // The property id is 0x8000 plus the index, so index 5 gives 0x8005; indexes of 0x8000 and
        // up would wrap past 0xFFFF and are rejected.
        uint16_t id = uint16_t(0x8000 + Le16(r + 6));
        if (Le16(r + 6) >= 0x8000) {
            bad(k / 8, "property index out of range");
            continue;
        }
        PropertyName name;
        name.isString = guidAndKind & 1;
        // Index 1 and 2 name the two built-in sets, and index 3 and up address the GUID stream, so
        // index 4 reads bytes 16 to 31. Index 0 leaves guid at its default.
        unsigned g = guidAndKind >> 1;
        if (g == 1) name.guid = kPsMapi;
        else if (g == 2) name.guid = kPsPublicStrings;
        else if (g >= 3) {
            size_t at = size_t(g - 3) * 16;
            if (at + 16 > guids.size()) {
                bad(k / 8, "GUID index " + std::to_string(g) + " outside the GUID stream");
                continue;
            }
            std::copy(guids.begin() + at, guids.begin() + at + 16, name.guid.begin());
        }
        if (name.isString) {
            // A string name sits at offset value as a 4-byte byte length followed by UTF-16LE
            // text; both checks come before reading.
            if (size_t(value) + 4 > strings.size()) {
                bad(k / 8, "name offset outside the string stream");
                continue;
            }
            uint32_t len = Le32(reinterpret_cast<const uint8_t*>(strings.data()) + value);
            // Written as a subtraction, which the check above keeps from underflowing, so a huge
            // length cannot overflow a sum.
            if (len > strings.size() - value - 4) {
                bad(k / 8, "name runs past the string stream");
                continue;
            }
            name.name = Utf16LeToUtf8(std::string_view(strings).substr(value + 4, len));
        } else {
            name.lid = value;
        }
        // emplace leaves an existing key untouched, so when two records share a name or an id the
        // first one read wins.
        map.byName_.emplace(name, id);
        map.byId_.emplace(id, std::move(name));
    }
    if (entries.size() % 8 != 0) bad(entries.size() / 8, "entry stream ends in a partial record");
    return map;
}

std::optional<uint16_t> NameMap::IdOf(const PropertyName& name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

const PropertyName* NameMap::NameOf(uint16_t propId) const {
    auto it = byId_.find(propId);
    // The pointer refers into byId_ and stays valid only while this NameMap does.
    return it == byId_.end() ? nullptr : &it->second;
}

}  // namespace Talvex::Pst
