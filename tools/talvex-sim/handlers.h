#pragma once
// The request handlers and what they share: the call being served and the
// answer element each one produces.
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/fault_injector.h"
#include "tools/talvex-sim/store.h"

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace Talvex::Sim {

// One answer element: <name xmlns="ns" attrs>inner</name>.
struct Reply {
    std::string name;
    std::string ns;
    std::string attrs;
    std::string inner;
};

struct Call {
    Store& store;
    const SimConfig& config;
    FaultInjector& faults;
    bool adminEndpoint = false;
    Account* auth = nullptr;    // owner of the token
    Account* target = nullptr;  // mailbox acted on: the header's account, else auth
};

using HandlerFn = Reply (*)(Call& call, xmlNode* request);

struct Handler {
    const char* ns;
    const char* name;
    HandlerFn fn;
    bool needsAuth = true;
    bool adminOnly = false;  // served on the administrator endpoint only
};

std::vector<Handler> AccountHandlers();
std::vector<Handler> MailHandlers();
std::vector<Handler> CalendarHandlers();

// Shared by the mail and calendar handlers.
// The folder named by the element's `l`, fallback when absent (negative:
// required); the folder must exist.
int64_t FolderAttr(Call& call, xmlNode* element, int64_t fallback);
// The same for an item: the root holds folders only.
int64_t ItemFolderAttr(Call& call, xmlNode* element, int64_t fallback);
std::vector<int64_t> TagsAttr(Call& call, xmlNode* element);
// The caller's upload, or mail.NO_SUCH_UPLOAD.
std::shared_ptr<Upload> RequireUpload(Call& call, const std::string& aid);

}  // namespace Talvex::Sim
