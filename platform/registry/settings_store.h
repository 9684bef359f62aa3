// The per-user settings store: one .reg-syntax file, by default
// $XDG_CONFIG_HOME/talvex/registry.reg (~/.config/talvex/registry.reg), or the
// file named by TALVEX_REGISTRY.
//
// Every operation reads the file afresh, so a value an administrator edits is
// seen at the next read. A write replaces the file atomically (temporary file
// in the same directory, flushed, then renamed), so a crash never leaves half
// a file. A file that cannot be read is never replaced; a corrupt one only
// when a value is saved, and then it is kept beside as "<file>.corrupt".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry_data.h"

namespace Talvex::Registry {

enum class FileState { Ok, Missing, Corrupt, Unreadable };

struct ReadResult {
    FileState state = FileState::Missing;
    std::string error;  // why the file is corrupt or unreadable
    RegistryData data;  // empty unless the state is Ok
};

struct WriteResult {
    bool ok = false;
    std::string error;
    bool keyCreated = false;  // CreateKey: the key did not exist before
};

class SettingsStore {
public:
    explicit SettingsStore(std::string path);

    // TALVEX_REGISTRY when set and not empty, else the per-user default.
    static std::string DefaultPath();

    const std::string& path() const { return path_; }

    ReadResult Read() const;
    // Applies `change` to the file's current contents and rewrites it.
    WriteResult Update(const std::function<void(RegistryData&)>& change);

    WriteResult CreateKey(std::string_view key);
    WriteResult SetDword(std::string_view key, std::string_view name, uint32_t value);
    WriteResult SetString(std::string_view key, std::string_view name, std::string_view value);

private:
    std::string path_;
};

}  // namespace Talvex::Registry
