// The name-to-id map: named properties (property set GUID + numeric LID or
// string name) <-> property ids 0x8000 and above, as stored in this file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pst/ltp/prop_value.h"
#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

extern const Guid kPsMapi;           // {00020328-0000-0000-C000-000000000046}
extern const Guid kPsPublicStrings;  // {00020329-0000-0000-C000-000000000046}

struct PropertyName {
    Guid guid{};
    bool isString = false;
    uint32_t lid = 0;  // numeric names
    std::string name;  // string names, UTF-8

    bool operator<(const PropertyName& o) const;
    bool operator==(const PropertyName& o) const = default;
    std::string ToString() const;  // "{guid}:0x8233" or "{guid}:\"Keywords\""
};

class NameMap {
public:
    // Reads node 0x61. A missing map gives an empty NameMap; damaged
    // records are reported in `errors` and skipped.
    static Result<NameMap> Load(const Ndb& ndb, std::vector<Error>* errors = nullptr);

    std::optional<uint16_t> IdOf(const PropertyName& name) const;
    const PropertyName* NameOf(uint16_t propId) const;
    size_t size() const { return byId_.size(); }
    const std::map<uint16_t, PropertyName>& All() const { return byId_; }

private:
    std::map<uint16_t, PropertyName> byId_;
    std::map<PropertyName, uint16_t> byName_;
};

}  // namespace Talvex::Pst
