/*
 * Reads test files, prints a whole store as text so two stores can be compared, and visits each
 * leaf entry of a file's block B-tree. DumpStore starts at the root folder, and DumpFolder
 * recurses into subfolders and hands each message to DumpMessage. All three write to one Sink,
 * which prints a failure as a FAILED line and also collects it when a vector was given.
 * ForEachBlock works from the header alone, without opening a store.
 */
#include "tests/pst/test_util.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/pst/internal/le.h"

namespace Talvex::PstTest {

using namespace Talvex::Pst;

// A path that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Where a dump goes: the text, and each failure as it was returned.
struct Sink {
    std::ostream& out;
    std::vector<Error>* failures;
    void Fail(const Error& e) {
        out << "FAILED " << e.ToString() << "\n";
        if (failures) failures->push_back(e);
    }
};

void DumpProps(const std::vector<PropValue>& props, std::ostream& out) {
    for (const auto& v : props) {
        char tag[16];
        // Each property prints on its own line: its tag as eight upper-case hex digits, then its
        // display form.
        std::snprintf(tag, sizeof tag, "%08X", v.tag);
        out << "  " << tag << "=" << v.ToDisplayString(4096) << "\n";
    }
}

void DumpMessage(const Message& m, Sink& sink, int depth) {
    std::ostream& out = sink.out;
    std::vector<Error> errors;
    DumpProps(m.Properties().All(UINT64_MAX, &errors), out);
    for (const auto& e : errors) sink.Fail(e);
    auto rt = m.RecipientTable();
    if (!rt) sink.Fail(rt.error());
    else if (*rt)
        for (size_t r = 0; r < (*rt)->RowCount(); ++r) {
            auto row = (*rt)->Row(r);
            if (!row) sink.Fail(row.error());
            else {
                out << " recipient\n";
                DumpProps(*row, out);
            }
        }
    auto at = m.AttachmentTable();
    if (!at) sink.Fail(at.error());
    else if (*at)
        for (size_t r = 0; r < (*at)->RowCount(); ++r) {
            auto id = (*at)->RowId(r);
            auto a = id ? m.OpenAttachment(*id) : Result<Attachment>(id.error());
            if (!a) {
                sink.Fail(a.error());
                continue;
            }
            out << " attachment\n";
            DumpProps(a->Properties().All(UINT64_MAX, &errors), out);
            // Embedded messages are dumped down to four levels below the top message.
            if (a->Method() == 5 && depth < 4) {
                auto inner = a->OpenEmbeddedMessage();
                if (!inner) sink.Fail(inner.error());
                else DumpMessage(*inner, sink, depth + 1);
            }
        }
}

void DumpFolder(const Store& store, Nid nid, Sink& sink, int depth) {
    std::ostream& out = sink.out;
    auto f = store.OpenFolder(nid);
    if (!f) {
        sink.Fail(f.error());
        return;
    }
    out << "folder " << f->DisplayName() << "\n";
    // Search results are messages of other folders.
    auto contents = f->IsSearchFolder() ? Result<std::vector<Nid>>(std::vector<Nid>()) : f->MessageIds();
    for (auto list : {contents, f->AssociatedMessageIds()}) {
        if (!list) {
            sink.Fail(list.error());
            continue;
        }
        for (Nid m : *list) {
            auto msg = store.OpenMessage(m);
            if (!msg) {
                sink.Fail(msg.error());
                continue;
            }
            out << "message\n";
            DumpMessage(*msg, sink, 0);
        }
    }
    // Subfolders are listed at every level but recursed into only while depth is below 32, so a
    // cycle in the listings stops there.
    auto children = f->SubfolderIds();
    if (!children) sink.Fail(children.error());
    else if (depth < 32)
        for (Nid c : *children) DumpFolder(store, c, sink, depth + 1);
}

}  // namespace

std::string DumpStore(const Store& store, std::vector<Error>* failures) {
    std::ostringstream out;
    Sink sink{out, failures};
    DumpFolder(store, SpecialNid::RootFolder, sink, 0);
    return out.str();
}

void ForEachBlock(std::span<const uint8_t> file, const std::function<void(const BlockInfo&)>& visit) {
    auto header = ParseHeader(file);
    // A header that fails to parse yields no visits at all.
    if (!header) return;
    BTrees trees(file, *header);
    const bool wide = header->Wide();
    // Fields are 8 bytes wide when the header says Wide and 4 otherwise. A leaf entry holds the
    // block id at 0, the offset at w and a 16-bit size at 2w, so with w = 8 the size sits at byte
    // 16.
    const unsigned w = wide ? 8 : 4;
    std::function<void(BlockRef, int)> walk = [&](BlockRef ref, int level) {
        auto page = trees.ReadPage(ref, PageType::BlockBTree, level, 0);
        // A page that fails to read is skipped silently, together with its whole subtree.
        if (!page) return;
        // An intermediate entry gives a child reference from the fields at w and 2w. The root is
        // read with level -1, and each child with one less than its parent page's level.
        for (unsigned i = 0; i < page->count; ++i) {
            const uint8_t* e = page->entries + i * page->entrySize;
            if (page->level == 0) visit({LeN(e, wide), LeN(e + w, wide), Le16(e + 2 * w)});
            else walk({LeN(e + w, wide), LeN(e + 2 * w, wide)}, int(page->level) - 1);
        }
    };
    walk(header->blockBTree, -1);
}

}  // namespace Talvex::PstTest
