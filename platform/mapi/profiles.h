// Profiles, message services and logon. A profile is a file
// $XDG_CONFIG_HOME/talvex/profiles/<name>.profile (default ~/.config),
// written 0600 in a 0700 directory, naming its message services and the PST
// each one reads, and the process that created it. The file name is the profile name with every byte outside
// [A-Za-z0-9_-] written as %XX, so no name can reach outside the directory.
//
// The one message service is the PST provider, "MSUPST MS" (also accepted:
// "MSPST MS"), configured with PR_PST_PATH (or PR_PST_PATH_W). Stores are
// read-only.
//
// Flags outside those a call knows are answered MAPI_E_UNKNOWN_FLAGS, so that
// a caller may retry with fewer flags. SERVICE_UI_ALLOWED is known (there is
// never UI to show); MDB_ONLINE is known and means nothing for a PST.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/backend.h"

namespace Talvex::Platform::Mapi {

constexpr char kPstServiceName[] = "MSUPST MS";

constexpr uint32_t MAPI_DEFAULT_SERVICES = 0x00000001;
constexpr uint32_t MAPI_DIALOG = 0x00000008;
constexpr uint32_t MAPI_USE_DEFAULT = 0x00000040;
constexpr uint32_t MAPI_ALLOW_OTHERS = 0x00000008;
constexpr uint32_t MAPI_PASSWORD_UI = 0x00020000;
constexpr uint32_t MAPI_SERVICE_UI_ALWAYS = 0x00002000;
constexpr uint32_t MAPI_TIMEOUT_SHORT = 0x00100000;

// The directory holding the profile files.
std::string ProfileDirectory();

// Each profile records the process that created it (its id, start time and
// boot). Whether that process still runs: false for a profile that records
// none (made by an older version) and for one that does not exist.
// `ownedHere` tells whether the owner is this very process.
bool ProfileOwnerRunning(const std::string& profileName, bool* ownedHere = nullptr);

// MAPIAdminProfiles.
HRESULT MAPIAdminProfiles(uint32_t flags, std::shared_ptr<ProfAdmin>& out);

// MAPILogonEx. A profile that does not exist gives MAPI_E_LOGON_FAILED.
HRESULT MAPILogonEx(uintptr_t uiParam, const std::string& profileName, const std::string& password, uint32_t flags,
                    std::shared_ptr<Session>& out);

// Stores built in code can stand in for a PST path: a session whose profile
// names `path` uses `backend` instead of reading a file. For tests of the
// layers above, which go through profiles and logon.
void RegisterStoreForPath(const std::string& path, std::shared_ptr<StoreBackend> backend);
void UnregisterStoreForPath(const std::string& path);

}  // namespace Talvex::Platform::Mapi
