// The store of a PST file, read through the PST reader. Read-only: named
// properties a caller creates live only as long as the store object.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/backend.h"

namespace Talvex::Platform::Mapi {

// Opens the file; MAPI_E_NOT_FOUND when it does not exist,
// MAPI_E_NO_ACCESS when it cannot be read, MAPI_E_CORRUPT_DATA when it is not
// a readable PST.
HRESULT OpenPstBackend(const std::string& path, std::shared_ptr<StoreBackend>& out);

// Why the reader cannot open the file or find its top folder, in its own
// words (what is wrong and where); "" when both can be had. For telling the
// user, when opening failed.
std::string PstOpenError(const std::string& path);

// OpenPstBackend + OpenStoreOver with the store entry ID of that path.
HRESULT OpenPstStore(const std::string& path, std::shared_ptr<MsgStore>& out);

}  // namespace Talvex::Platform::Mapi
