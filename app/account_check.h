// Checking the accounts of one Import element against the server before any
// PST is touched: the credentials, the quota, the domain, the right to
// import into the target, and in admin mode the target account itself.
#pragma once

#include "core/import_params.h"

namespace Talvex::App {

// Fills quotaLeft, targetDomain, the admin-capable flags, a completed
// targetAccount and, in admin mode, serviceHost. Every failure has been
// shown (ShowMessage) or logged when this returns false.
bool VerifyAccount(ImportParams& params);

// The administrator side alone: logs authAccount on to serverHost:adminPort
// as administrator, looks up targetAccount (a name without a domain becomes
// the server's full name) and fills targetDomain and serviceHost. Every
// failure has been shown when this returns false. The wizard's PST page
// runs it for an import into another account.
bool CheckTargetAsAdmin(ImportParams& params);

}  // namespace Talvex::App
