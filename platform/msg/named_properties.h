// The named-property mapping of a .msg file (the __nameid_version1.0
// storage): every named property met in the message and its sub-objects gets
// the id 0x8000 + its index here, and the storage records name, GUID and
// index as Outlook reads them back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/msg/compound_file.h"

namespace Talvex::Platform::Msg {

// The CRC the .msg (and PST) format hashes string names with: reflected
// polynomial 0xEDB88320, initial value 0, no final inversion.
uint32_t NameCrc(const std::string& bytes);

class NamedPropertyMap {
public:
    // The property id this file uses for `name`; nullopt once the 0x7FFF
    // ids of the named range are used up.
    std::optional<uint16_t> IdFor(const Mapi::NamedProperty& name);
    size_t Size() const { return names_.size(); }

    // Adds the __nameid_version1.0 storage to the root of `file`.
    bool Write(CompoundFileWriter& file) const;

private:
    uint16_t GuidIndex(const Mapi::Guid& guid) const;

    std::vector<Mapi::NamedProperty> names_;  // by property index
    std::map<Mapi::NamedProperty, uint16_t> index_;
    std::vector<Mapi::Guid> guids_;  // GUID stream, index 3 on
};

}  // namespace Talvex::Platform::Msg
