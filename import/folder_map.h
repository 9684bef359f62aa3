// Which server folder receives the items of each PST folder: filled by the
// folder-tree replication, read by the message adder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Talvex {

// Server system folder ids.
inline constexpr int64_t kServerRootId = 1;
inline constexpr int64_t kServerInboxId = 2;
inline constexpr int64_t kServerTrashId = 3;
inline constexpr int64_t kServerJunkId = 4;
inline constexpr int64_t kServerSentId = 5;
inline constexpr int64_t kServerDraftsId = 6;
inline constexpr int64_t kServerContactsId = 7;
inline constexpr int64_t kServerCalendarId = 10;
inline constexpr int64_t kServerTasksId = 15;

class FolderMap {
public:
    // Maps the PST folder `entryId` (whose parent is `parentEntryId`, empty
    // for the root) to `serverId`.
    void Map(const std::string& entryId, const std::string& parentEntryId, int64_t serverId);
    // The server folder of a PST folder, none when it is not mapped.
    std::optional<int64_t> Find(const std::string& entryId) const;
    // True when the folder or one of its ancestors, below the folder mapped
    // to `rootFolderId`, is mapped to `serverId`.
    bool IsUnder(const std::string& entryId, int64_t serverId, int64_t rootFolderId) const;
    size_t Size() const { return folders_.size(); }
    void Clear() { folders_.clear(); }

private:
    struct Entry {
        std::string parent;
        int64_t serverId = -1;
    };
    std::map<std::string, Entry> folders_;
};

}  // namespace Talvex
