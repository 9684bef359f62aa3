/*
 * Counts the items of a PST by walking its folder tree from the IPM subtree, splitting them into
 * those an import walks and those it leaves out by folder rule, and counts an import log's lines
 * for items it leaves out by rule. A store or subtree that fails to open gives opened false with
 * both counts zero.
 */
#include "file_items.h"

#include <iterator>
#include <regex>

#include "platform/pst/pst.h"

namespace Talvex::E2E {
namespace {

void CountFolder(const Pst::Store& store, const Pst::Folder& folder, bool skipped, FileItems& items) {
    auto messages = folder.MessageIds();
    // A folder whose message list cannot be read counts as empty, and a subfolder that fails to
    // open is passed over with everything below it.
    const size_t n = messages.ok() ? messages->size() : 0;
    (skipped ? items.skippedByRule : items.walked) += n;
    auto children = folder.SubfolderIds();
    if (!children.ok()) return;
    for (Pst::Nid nid : *children) {
        auto child = store.OpenFolder(nid);
        if (!child.ok()) continue;
        // Once a folder is skipped, every folder below it is skipped too, whatever its name.
        const bool byRule = skipped || child->DisplayName() == "Outbox" || child->DisplayName() == "Sync Issues";
        CountFolder(store, *child, byRule, items);
    }
}

}  // namespace

FileItems CountItems(const std::string& path) {
    FileItems items;
    auto store = Pst::Store::Open(path);
    if (!store.ok()) return items;
    auto subtree = store->IpmSubtree();
    if (!subtree.ok()) return items;
    items.opened = true;
    CountFolder(*store, *subtree, false, items);
    return items;
}

size_t LeftOutByRule(const std::string& log) {
    static const std::regex leftOut(
        R"(\*\*INFO\*\*: (Skipping Empty Contact |Ignoring empty PDL \([^\n]*fid\(\d+\)\n))");
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), leftOut), std::sregex_iterator()));
}

}  // namespace Talvex::E2E
