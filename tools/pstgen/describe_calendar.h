// The calendar members of a description: "appointment" and the recurrence
// of appointments and tasks.
#pragma once

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/describe_json.h"
#include "tools/pstgen/recurrence.h"

namespace Talvex::PstGen::Desc {

// Makes `m` an appointment, meeting or meeting request; `idSeed` makes its
// global object id when the description gives no uid.
void ParseAppointment(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const Json& j,
                      const std::string& path, uint64_t idSeed);

// A recurrence whose first occurrence is `startDay`; `exceptions` and
// `deleted` are read by the caller.
Recurrence ParseRecurrence(const Json& j, const std::string& path, int64_t startDay,
                           std::initializer_list<const char*> extra = {});

}  // namespace Talvex::PstGen::Desc
