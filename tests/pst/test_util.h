// Helpers shared by the PST tests: reading files, walking every object of a
// store into a comparable text, visiting the blocks of the block B-tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/pst/internal/btree.h"
#include "platform/pst/pst.h"

namespace Talvex::PstTest {

std::vector<uint8_t> ReadFile(const std::string& path);

// Every folder, message (all properties, recipient rows, attachment
// properties and data, embedded messages) as text; failures as "FAILED" lines,
// and each also into `failures` when given.
std::string DumpStore(const Pst::Store& store, std::vector<Pst::Error>* failures = nullptr);

// Each block B-tree leaf entry of a file.
void ForEachBlock(std::span<const uint8_t> file, const std::function<void(const Pst::BlockInfo&)>& visit);

}  // namespace Talvex::PstTest
