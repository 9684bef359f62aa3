/*
 * Builds, for every normal message reachable from a store's root folder, a digest string keyed by
 * node id, so a damaged copy can be checked against its undamaged file. Walk recurses through the
 * folders and passes each message to AddMessage, which feeds properties, recipient rows,
 * attachments and embedded messages into a Digest and returns whether any read failed.
 * ReadStoreItems then adds the errors the reader names outside the walk and keeps clean and
 * reported apart. CompareItems counts, id by id, how two such results differ.
 */
#include "tests/pst/store_items.h"

#include <cstring>

namespace Talvex::PstTest {

using namespace Talvex::Pst;

namespace {

// The bytes a message is judged by; every value whole, never a display form.
class Digest {
public:
    void Add(std::string_view s) {
        Number(s.size());
        text_.append(s);
    }
    // Appends the eight raw bytes of n, so every number takes the same width whatever its value.
    void Number(uint64_t n) { text_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    // Every field is written, used or not, in one fixed order, so two values match only when all
    // fields match. Doubles go in by their bit pattern through memcpy, so 0.0 and -0.0 count as
    // different.
    void Value(const PropValue& v) {
        Number(v.tag);
        Number(uint64_t(v.i));
        uint64_t d;
        std::memcpy(&d, &v.d, sizeof d);
        Number(d);
        Add(v.str);
        Add(v.bytes);
        Number(v.mvInt.size());
        for (int64_t x : v.mvInt) Number(uint64_t(x));
        Number(v.mvDouble.size());
        for (double x : v.mvDouble) {
            std::memcpy(&d, &x, sizeof d);
            Number(d);
        }
        Number(v.mvStr.size());
        for (const auto& x : v.mvStr) Add(x);
        Number(v.mvBytes.size());
        for (const auto& x : v.mvBytes) Add(x);
        Number(v.notLoaded);
        Number(v.size);
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Adds one message to `d`; false when any part of it failed.
bool AddMessage(const Message& m, Digest& d, std::vector<std::string>& errors, int depth) {
    bool whole = true;
    auto fail = [&](const Error& e) {
        errors.push_back(e.ToString());
        whole = false;
    };
    std::vector<Error> propErrors;
    // UINT64_MAX as the load limit asks for every value in full. A failing property lands in
    // propErrors while the others still reach the digest.
    for (const PropValue& v : m.Properties().All(UINT64_MAX, &propErrors)) d.Value(v);
    for (const Error& e : propErrors) fail(e);
    auto rt = m.RecipientTable();
    if (!rt) fail(rt.error());
    else if (*rt)
        for (size_t r = 0; r < (*rt)->RowCount(); ++r) {
            auto row = (*rt)->Row(r);
            if (!row) {
                fail(row.error());
                continue;
            }
            d.Add("recipient");
            for (const PropValue& v : *row) d.Value(v);
        }
    auto at = m.AttachmentTable();
    if (!at) fail(at.error());
    else if (*at)
        for (size_t r = 0; r < (*at)->RowCount(); ++r) {
            auto id = (*at)->RowId(r);
            auto a = id ? m.OpenAttachment(*id) : Result<Attachment>(id.error());
            if (!a) {
                fail(a.error());
                continue;
            }
            d.Add("attachment");
            std::vector<Error> attErrors;
            for (const PropValue& v : a->Properties().All(UINT64_MAX, &attErrors)) d.Value(v);
            for (const Error& e : attErrors) fail(e);
            // A method 5 attachment is opened as an embedded message and digested in place, down
            // to eight levels. A failure inside it clears whole through the recursive call's
            // result.
            if (a->Method() == 5 && depth < 8) {
                auto inner = a->OpenEmbeddedMessage();
                if (!inner) fail(inner.error());
                else if (!AddMessage(*inner, d, errors, depth + 1)) whole = false;
            }
        }
    return whole;
}

void Walk(const Store& store, Nid folderNid, StoreItems& out, std::set<Nid>& seen) {
    // The seen set stops a folder that is listed twice, or a cycle in the listings, from being
    // walked again.
    if (!seen.insert(folderNid).second) return;
    auto folder = store.OpenFolder(folderNid);
    if (!folder) {
        out.errors.push_back(folder.error().ToString());
        return;
    }
    if (folder->Damage()) out.errors.push_back(folder->Damage()->ToString());
    if (!folder->IsSearchFolder()) {
        FolderListing messages = folder->ListMessages();
        for (const Error& e : messages.errors) out.errors.push_back(e.ToString());
        for (Nid nid : messages.ids) {
            auto m = store.OpenMessage(nid);
            if (!m) {
                out.errors.push_back(m.error().ToString());
                out.reported.insert(nid);
                continue;
            }
            Digest d;
            // Only a message read without a single error enters clean. One with any error is
            // reported instead, and its partial digest is dropped.
            if (AddMessage(*m, d, out.errors, 0)) out.clean.emplace(nid, d.Text());
            else out.reported.insert(nid);
        }
    }
    FolderListing children = folder->ListSubfolders();
    for (const Error& e : children.errors) out.errors.push_back(e.ToString());
    for (Nid child : children.ids) Walk(store, child, out, seen);
}

}  // namespace

StoreItems ReadStoreItems(const Store& store) {
    StoreItems out;
    out.opened = true;
    if (store.Damage()) out.errors.push_back(store.Damage()->ToString());
    std::set<Nid> seen;
    Walk(store, SpecialNid::RootFolder, out, seen);
    // What the reader names outside the walk: nodes of the damaged index
    // it found but could not use, messages lost with their folder.
    std::vector<Error> named = store.ndb().TreeDamage();
    for (const Error& e : store.UnreachableMessages()) named.push_back(e);
    // A named error with a node id marks that message reported unless it already read clean. An id
    // of zero marks nothing.
    for (const Error& e : named) {
        out.errors.push_back(e.ToString());
        if (e.nid != 0 && !out.clean.count(e.nid)) out.reported.insert(e.nid);
    }
    // An id reported anywhere is removed from clean, for example a message listed in two folders
    // that fails in one, so clean and reported never share an id.
    for (Nid nid : out.reported) out.clean.erase(nid);
    return out;
}

// When the file or the store fails to open, the result has opened false, the open error and no
// items, so CompareItems counts every original item as unreported.
StoreItems ReadStoreItems(std::span<const uint8_t> file) {
    auto ndb = Ndb::OpenMemory(file);
    auto store = ndb ? Store::FromNdb(*ndb) : Result<Store>(ndb.error());
    if (!store) {
        StoreItems out;
        out.openError = store.error();
        return out;
    }
    return ReadStoreItems(*store);
}

// Example: original clean {1:a, 2:b, 3:c} against damaged clean {1:a, 2:x, 9:z} with reported {3}
// gives intact 1, changed 1, extra 1, reported 1 and unreported 0.
ItemComparison CompareItems(const StoreItems& original, const StoreItems& damaged) {
    ItemComparison c;
    c.original = original.clean.size();
    for (const auto& [nid, digest] : damaged.clean) {
        auto it = original.clean.find(nid);
        if (it == original.clean.end()) ++c.extra;
        else if (it->second == digest) ++c.intact;
        else ++c.changed;
    }
    for (const auto& [nid, digest] : original.clean) {
        if (damaged.clean.count(nid)) continue;
        if (damaged.reported.count(nid)) ++c.reported;
        else ++c.unreported;
    }
    return c;
}

}  // namespace Talvex::PstTest
