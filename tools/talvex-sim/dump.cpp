/*
 * Writes the state JSON and each account's stored messages as ID.eml files under a dump directory.
 * The per-account directory names come from SafeFileName, so names taken from outside text stay
 * inside dir.
 */
#include "tools/talvex-sim/dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace Talvex::Sim {
namespace {

void MakeDir(const std::string& dir) {
    // A directory that already exists is accepted, so dumping twice into the same dir overwrites
    // the earlier files.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create directory " + dir);
}

}  // namespace

std::string SafeFileName(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                        c == '.' || c == '_' || c == '-';
        out += ok ? c : '_';
    }
    // A leading dot gets "_" in front, so "." becomes "_." and ".." becomes "_..". An empty name
    // becomes "_", and "a b/c" becomes "a_b_c".
    if (out.empty() || out[0] == '.') out.insert(0, "_");
    return out;
}

void WriteDumpFiles(const std::string& dir, const nlohmann::json& state, const Store& store) {
    MakeDir(dir);
    {
        std::ofstream out(dir + "/state.json", std::ios::binary | std::ios::trunc);
        // The replace handler swaps invalid UTF-8 in state strings instead of letting dump throw.
        out << state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        if (!out) throw std::runtime_error("cannot write " + dir + "/state.json");
    }
    for (const auto& account : store.Accounts()) {
        // Accounts without messages get no directory at all.
        if (account->box.messages.empty()) continue;
        const std::string accountDir = dir + "/" + SafeFileName(account->name);
        MakeDir(accountDir);
        for (const Message& m : account->box.messages)
            if (!m.mime->WriteTo(accountDir + "/" + std::to_string(m.id) + ".eml"))
                throw std::runtime_error("cannot write message " + std::to_string(m.id) + " to " + accountDir);
    }
}

}  // namespace Talvex::Sim
