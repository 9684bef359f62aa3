// Every message a store yields, as a digest of all it holds (properties,
// recipient rows, attachments with their data, embedded messages), keyed by
// node id: how damaged-copy tests and the recovery benchmark tell an item
// read intact from one read changed. The walk takes every recovery path the
// reader offers (folder listings that fall back on parent ids).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/pst/pst.h"

namespace Talvex::PstTest {

struct StoreItems {
    bool opened = false;
    Pst::Error openError;
    // Messages read without any error anywhere in them: node id -> digest.
    std::map<Pst::Nid, std::string> clean;
    // Messages the reader reported as damaged (opened or not).
    std::set<Pst::Nid> reported;
    // Every error the walk met, as text.
    std::vector<std::string> errors;
};

// Normal messages of every folder reachable from the root folder.
StoreItems ReadStoreItems(const Pst::Store& store);
StoreItems ReadStoreItems(std::span<const uint8_t> file);

// How a damaged copy's items compare with the undamaged file's.
struct ItemComparison {
    size_t original = 0;    // items of the undamaged file
    size_t intact = 0;      // read and identical
    size_t changed = 0;     // read without an error, but different
    size_t extra = 0;       // read without an error, but not an item of the original
    size_t reported = 0;    // lost, and the reader said so
    size_t unreported = 0;  // lost without a word
};
ItemComparison CompareItems(const StoreItems& original, const StoreItems& damaged);

}  // namespace Talvex::PstTest
