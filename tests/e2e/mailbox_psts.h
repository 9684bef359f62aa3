// Many mailboxes at once: accounts u<k>@example.com (password pw<k>) on a
// simulator of their own, one small pstgen PST per mailbox whose subjects
// say whose it is, and what each mailbox holds, so a test can check that
// each got its own PST's mail and nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/talvex-sim/sim_server.h"

namespace Talvex::E2E {

std::string Account(int k);
// The subjects of PST k, sorted: "pst k mail j" for j below `mails`.
std::vector<std::string> SubjectsOf(int k, int mails);

// PST number k with `mails` mails in its Inbox, written into `dir`; "" when
// pstgen is not built.
std::string MakePst(const std::string& dir, int k, int mails);

// A simulator with accounts u0 .. u<n-1>; `faults` is its "faults" object
// ("" for none).
std::unique_ptr<Sim::SimServer> StartSimWithAccounts(int n, const std::string& faults = "");

// The subjects of the mails in `account`'s mailbox, sorted.
std::vector<std::string> StoredSubjects(const Sim::SimServer& sim, const std::string& account);

}  // namespace Talvex::E2E
