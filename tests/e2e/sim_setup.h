// A simulator with the accounts every end-to-end test imports into, the
// configuration file that points qvr-import at it, and readers of its state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/talvex-sim/sim_server.h"

namespace Talvex::E2E {

// Accounts user@example.com (password pw), other@example.com (pw2) and the
// administrator admin@example.com (apw). `extra` goes after the accounts at
// the top level of the simulator's configuration (", \"faults\": {...}");
// `userSettings` inside the user's account object (", \"quota\": 1000").
std::unique_ptr<Sim::SimServer> StartSim(const std::string& extra = "", int port = 0,
                                         const std::string& userSettings = "");

struct ConfigParts {
    int port = 0;
    std::vector<std::string> psts;
    std::string options;
    std::string password = "pw";
    std::string accountExtra;  // more elements of the user's Account ("<organizerEmail>...")
    std::string import = "<Import TargetAccount='user' Server='sim' Data='d' Options='o'/>";
};

std::string ConfigXml(const ConfigParts& parts);

const nlohmann::json& Mailbox(const nlohmann::json& state, const std::string& account);

// Folder path below the root ("/Inbox/Sub") of a stored item's folder id.
std::string FolderPath(const nlohmann::json& mailbox, int64_t folderId);
// Folder path -> number of messages in it.
std::map<std::string, size_t> MailsByFolder(const nlohmann::json& mailbox);

// The Subject header of a stored message, "" when it has none.
std::string StoredSubject(const Sim::SimServer& sim, const std::string& account, int64_t messageId);

size_t Count(const std::string& text, const std::string& what);

}  // namespace Talvex::E2E
