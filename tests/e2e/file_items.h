// What a PST holds, counted by the PST reader itself, and what an import
// says it left out by rule: the two sides of the every-item accounting of
// the end-to-end tests (items in = arrived + left out by rule + reported).
#pragma once

#include <cstddef>
#include <string>

namespace Talvex::E2E {

// The items below a file's IPM subtree (the contents tables, as the file
// states them): of the folders an import walks, and of those it leaves out
// by rule (the Outbox, Sync Issues with its subfolders).
struct FileItems {
    bool opened = false;
    size_t walked = 0;
    size_t skippedByRule = 0;
};

FileItems CountItems(const std::string& path);

// Items an import leaves out by its own rules and says so in its log only:
// contacts that hold no data (recorded as done) and lists without members.
// A list whose members were all invalid is reported, so it is not counted here.
size_t LeftOutByRule(const std::string& log);

}  // namespace Talvex::E2E
