// Property values as pstdump shows them: in text for a person (times as
// ISO 8601 UTC, text quoted, bytes in hex), and in JSON with the value's own
// type (numbers, booleans, strings, base64 for bytes) for a program.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/pst/pst.h"

namespace Talvex::PstDump {

using Json = nlohmann::ordered_json;

// "2016-08-02T00:27:12Z" for a FILETIME (100 ns since 1601, UTC); "" for 0.
std::string FileTimeToIso(int64_t fileTime);
// "2016-08-02T00:27:12" for an OLE automation date (days since 1899-12-30,
// no time zone: a floating time).
std::string OleDateToIso(double oleDate);

// One line of text; binary values are cut after `maxBytes` bytes.
std::string ValueText(const Pst::PropValue& value, size_t maxBytes);

// The JSON value: a number, a boolean, a string (text, ISO 8601 time, GUID,
// error code as "0x8004010F"), base64 for binary, an array for a multi-valued
// property; null for a value too large to have been loaded.
Json ValueJson(const Pst::PropValue& value);

// One property as an object: tag, type, name (when known), value; a value
// that was not loaded carries "notLoaded": true and its "size".
Json PropertyJson(const Pst::PropValue& value, const std::string& name);

}  // namespace Talvex::PstDump
