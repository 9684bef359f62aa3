/*
 * Keeps a map from each PST folder's entry ID to its parent's entry ID and its server folder id.
 * Map overwrites an existing entry, Find returns only the id, and IsUnder walks the parent links
 * upward.
 */
#include "import/folder_map.h"

namespace Talvex {

void FolderMap::Map(const std::string& entryId, const std::string& parentEntryId, int64_t serverId) {
    folders_[entryId] = Entry{parentEntryId, serverId};
}

std::optional<int64_t> FolderMap::Find(const std::string& entryId) const {
    auto it = folders_.find(entryId);
    if (it == folders_.end()) return std::nullopt;
    return it->second.serverId;
}

bool FolderMap::IsUnder(const std::string& entryId, int64_t serverId, int64_t rootFolderId) const {
    std::string current = entryId;
    // Bounded by the map's size, so a damaged parent chain cannot loop.
    for (size_t steps = 0; steps <= folders_.size(); ++steps) {
        auto it = folders_.find(current);
        // The root's mapping stops the walk before its id is compared, so a root mapped to
        // serverId never counts as a match.
        if (it == folders_.end() || it->second.serverId == rootFolderId) return false;
        if (it->second.serverId == serverId) return true;
        current = it->second.parent;
    }
    return false;
}

}  // namespace Talvex
