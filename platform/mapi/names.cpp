/*
 * Maps named properties (a GUID with a numeric or string name) to property ids and back, in front
 * of a store backend. Find passes small PS_MAPI numbers through, then tries a cache, the backend
 * and ids this registry gave out itself. IdsFromNames and NamesFromIds are the batch entry points.
 * Creating a name drops its cache entry, so the next Find sees the new id.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/mapi/prop_object.h"

namespace Talvex::Platform::Mapi {

namespace {

// Named ids run from 0x8000 to 0xFFFE; ids below 0x8000 are ordinary properties.
constexpr uint32_t kFirstNamedId = 0x8000;
constexpr uint32_t kLastNamedId = 0xFFFE;

}  // namespace

// Only hex digits are kept, so braces and hyphens are optional; any count other than 32 gives a
// default Guid. The first three fields are stored byte-reversed:
// "{11223344-5566-7788-99AA-BBCCDDEEFF00}" becomes bytes 44 33 22 11 66 55 88 77 99 AA BB CC DD EE
// FF 00.
Guid Guid::Parse(const std::string& text) {
    std::string hex;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    Guid g;
    if (hex.size() != 32) return g;
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    // Data1, Data2, Data3 are little-endian in memory.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g.bytes[i] = raw[order[i]];
    return g;
}

// Undoes the byte reversal of Parse and prints in uppercase, with braces.
std::string Guid::ToString() const {
    const auto& b = bytes;
    char buf[40];
    std::snprintf(buf, sizeof(buf), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

const Guid PS_MAPI = Guid::Parse("{00020328-0000-0000-C000-000000000046}");
const Guid PS_PUBLIC_STRINGS = Guid::Parse("{00020329-0000-0000-C000-000000000046}");
const Guid PSETID_Appointment = Guid::Parse("{00062002-0000-0000-C000-000000000046}");
const Guid PSETID_Task = Guid::Parse("{00062003-0000-0000-C000-000000000046}");
const Guid PSETID_Address = Guid::Parse("{00062004-0000-0000-C000-000000000046}");
const Guid PSETID_Common = Guid::Parse("{00062008-0000-0000-C000-000000000046}");
const Guid PSETID_Meeting = Guid::Parse("{6ED8DA90-450B-101B-98DA-00AA003F1305}");
const Guid IID_IStream = Guid::Parse("{0000000C-0000-0000-C000-000000000046}");
const Guid IID_IMessage = Guid::Parse("{00020307-0000-0000-C000-000000000046}");
const Guid IID_IMAPITable = Guid::Parse("{00020301-0000-0000-C000-000000000046}");

// Compares GUID, then kind, then only the field that kind uses: lid for MNID_ID, name for
// MNID_STRING.
bool NamedProperty::operator<(const NamedProperty& o) const {
    if (!(guid == o.guid)) return guid < o.guid;
    if (kind != o.kind) return kind < o.kind;
    return kind == MNID_ID ? lid < o.lid : name < o.name;
}

namespace {

// The parts of a name that identify it: a numeric name has no string, a
// string name no number.
NamedProperty KeyOf(const NamedProperty& name) {
    // Clearing the unused field makes two copies of one name hash alike, since NameHash mixes in
    // both lid and string.
    NamedProperty key{name.guid, name.kind, name.kind == MNID_STRING ? 0 : name.lid, {}};
    if (name.kind == MNID_STRING) key.name = name.name;
    return key;
}

}  // namespace

size_t NameRegistry::NameHash::operator()(const NamedProperty& n) const {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, n.guid.bytes.data(), 8);
    std::memcpy(&b, n.guid.bytes.data() + 8, 8);
    const uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + (uint64_t{n.kind} << 32 | n.lid)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(n.name.empty() ? h : h ^ std::hash<std::string>()(n.name));
}

// The lock is held across the backend lookup. Found ids are always cached. A miss is cached only
// for a read-only backend, because a writable one may gain the name later.
std::optional<uint32_t> NameRegistry::Find(const NamedProperty& name) {
    // PS_MAPI numeric names are the ordinary properties of that id.
    if (name.guid == PS_MAPI && name.kind == MNID_ID && name.lid < kFirstNamedId) return name.lid;
    NamedProperty key = KeyOf(name);
    std::lock_guard<std::mutex> lock(foundLock_);
    if (auto it = found_.find(key); it != found_.end()) return it->second;
    const std::optional<uint32_t> id = Lookup(name);
    if (id || backend_->IsReadOnly()) found_.emplace(std::move(key), id);
    return id;
}

// The backend is asked first, so a name the store knows wins over a local id.
std::optional<uint32_t> NameRegistry::Lookup(const NamedProperty& name) const {
    if (auto id = backend_->IdOfName(name)) return id;
    auto it = localIds_.find(name);
    if (it != localIds_.end()) return it->second;
    return std::nullopt;
}

// Searches downward from 0xFFFE minus the number of local names, taking the first id that neither
// the backend nor this registry uses. With two local names it starts at 0xFFFC. If nothing is free
// down to 0x8000, the result is nullopt.
std::optional<uint32_t> NameRegistry::AddLocal(const NamedProperty& name) {
    for (uint32_t id = kLastNamedId - localIds_.size(); id >= kFirstNamedId; --id) {
        if (!backend_->NameOfId(id) && !localNames_.count(id)) {
            localIds_[name] = id;
            localNames_[id] = name;
            return id;
        }
    }
    return std::nullopt;
}

// Unknown flags or an empty list fail before any lookup. Each name yields one tag, in order:
// PT_UNSPECIFIED with its id, or PT_ERROR. A missing name or a kind other than MNID_ID or
// MNID_STRING also makes the result MAPI_W_ERRORS_RETURNED.
HRESULT NameRegistry::IdsFromNames(const std::vector<NamedProperty>& names, uint32_t flags,
                                   std::vector<uint32_t>& tags) {
    tags.clear();
    if (flags & ~MAPI_CREATE) return MAPI_E_UNKNOWN_FLAGS;
    if (names.empty()) return MAPI_E_INVALID_PARAMETER;
    bool errors = false;
    for (const auto& name : names) {
        std::optional<uint32_t> id;
        if (name.kind == MNID_ID || name.kind == MNID_STRING) {
            id = Find(name);
            if (!id && (flags & MAPI_CREATE)) {
                // A read-only backend is never asked to create. A refusal falls back to a local
                // id.
                id = backend_->IsReadOnly() ? std::nullopt : backend_->CreateName(name);
                if (!id) id = AddLocal(name);
                std::lock_guard<std::mutex> lock(foundLock_);
                found_.erase(KeyOf(name));
            }
        }
        errors |= !id.has_value();
        tags.push_back(id ? PROP_TAG(PT_UNSPECIFIED, *id) : PROP_TAG(PT_ERROR, 0));
    }
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Only the id part of each tag is used. An unknown id gets a default NamedProperty with found
// false at the same index, so all three vectors stay the same length.
HRESULT NameRegistry::NamesFromIds(const std::vector<uint32_t>& tags, std::vector<NamedProperty>& names,
                                   std::vector<bool>& found) {
    names.clear();
    found.clear();
    bool errors = false;
    for (uint32_t tag : tags) {
        std::optional<NamedProperty> n = backend_->NameOfId(PROP_ID(tag));
        if (!n) {
            auto it = localNames_.find(PROP_ID(tag));
            if (it != localNames_.end()) n = it->second;
        }
        errors |= !n.has_value();
        found.push_back(n.has_value());
        names.push_back(n.value_or(NamedProperty{}));
    }
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace Talvex::Platform::Mapi
