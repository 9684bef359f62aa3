// The folder walk's check before it hands an appointment on: an appointment
// whose UID an earlier one of this run had is reported and not converted a
// second time (the same meeting saved in two folders, or copied).
#pragma once

#include <set>
#include <string>

#include "core/import_progress.h"
#include "store/mapi_message.h"

namespace Talvex::Mail {

// True when the item goes on; its UID is then one of `seenUids`.
bool CheckDuplicateUid(MAPI::MapiMessage& message, std::set<std::string>& seenUids, IImportProgress* progress);

}  // namespace Talvex::Mail
