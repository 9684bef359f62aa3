#include "platform/pst/ndb/ndb.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/os/file_open.h"
#include "platform/pst/internal/block_cache.h"
#include "platform/pst/internal/block_check.h"
#include "platform/pst/internal/btree.h"
#include "platform/pst/internal/file_scan.h"
#include "platform/pst/internal/le.h"
#include "platform/pst/internal/node_recovery.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/crypt.h"

namespace Talvex::Pst {
namespace {

constexpr int kMaxTreeLevel = 8;

Result<std::vector<uint8_t>> Inflate(const uint8_t* data, size_t size, size_t expected, Nid nid, Bid bid) {
    std::vector<uint8_t> out(expected);
    uLongf outSize = expected;
    int rc = uncompress(out.data(), &outSize, data, size);
    if (rc != Z_OK || outSize != expected)
        return MakeError(ErrorCode::BadStructure, nid, "block " + Hex(bid) + ": compressed data cannot be inflated");
    return out;
}

// A lookup failed on a damaged page (rather than finding nothing where the
// tree is sound): the recovery may still know the answer.
bool FailedOnDamage(const Error& e) { return e.code != ErrorCode::NotFound; }

}  // namespace

struct Ndb::Impl {
    Impl(std::span<const uint8_t> file, const Header& h, const OpenOptions& o)
        : trees(file, h, o.verifyChecksums, o.correctSingleBitErrors),
          cache(o.blockCacheEntries),
          layout(LayoutOf(h.format)),
          residentBytes(o.residentBytes) {
        trees.SetReadHook([this](uint64_t offset, size_t bytes) { Touched(offset, bytes); });
    }
    ~Impl() {
        if (mapped) munmap(mapped, mappedSize);
    }
    BTrees trees;
    BlockCache cache;
    BlockLayout layout;
    void* mapped = nullptr;
    size_t mappedSize = 0;
    size_t residentBytes;
    std::mutex touchedMutex;
    std::unordered_set<uint64_t> touchedWindows;  // since the last drop; at most residentBytes / 64 KB
    std::vector<uint8_t> owned;                   // the file, when opened from a buffer
    std::optional<FileId> openedFile;             // the file, when opened by path

    // Pages of a mapped file that were read stay resident (and counted in
    // the process's memory) until the kernel needs them. Decoded blocks are
    // copied out, so after every `residentBytes` read the mapping's pages are
    // dropped from this process: memory stays independent of the file size,
    // and any page needed again comes back from the page cache. A fault maps
    // more than the pages read (the kernel maps neighbouring pages of the
    // file too, the aligned 64 KB around it by default), so each 64 KB window
    // a read lies in counts whole; else a walk over many small blocks maps
    // most of the file before a drop. A window read again before the drop is
    // still mapped and costs no memory: counting it again would only drop
    // the pages sooner, and every page dropped is a fault again (a walk reads
    // each message twice, its row and then the message, and every lookup
    // passes the same B-tree pages).
    void Touched(uint64_t offset, size_t bytes) {
        if (!mapped) return;
        constexpr uint64_t kFaultAround = 64 * 1024;
        const uint64_t first = offset / kFaultAround;
        const uint64_t last = (offset + std::max<size_t>(bytes, 1) - 1) / kFaultAround;
        std::lock_guard lock(touchedMutex);
        for (uint64_t window = first; window <= last; ++window) {
            if (!touchedWindows.insert(window).second) continue;
            if (touchedWindows.size() * kFaultAround < residentBytes) continue;
            madvise(mapped, mappedSize, MADV_DONTNEED);
            touchedWindows.clear();
        }
    }

    // Recovery, built on first need (see FileScan and NodeRecovery).
    std::once_flag scanOnce, nodesOnce, parentsOnce;
    std::unique_ptr<FileScan> scan;
    std::unique_ptr<NodeRecovery> nodes;
    std::unordered_map<Nid, std::vector<Nid>> children;  // by parent
};

const FileScan& Ndb::Scan() const {
    std::call_once(impl_->scanOnce, [this] {
        impl_->scan =
            std::make_unique<FileScan>(file_, header_, impl_->trees, BlockChecks{verifyChecksums_, correctBits_},
                                       [this](uint64_t offset, size_t bytes) { impl_->Touched(offset, bytes); });
    });
    return *impl_->scan;
}

const NodeRecovery& Ndb::Nodes() const {
    std::call_once(impl_->nodesOnce, [this] {
        impl_->nodes = std::make_unique<NodeRecovery>(impl_->trees, [this]() -> const FileScan& { return Scan(); });
    });
    return *impl_->nodes;
}

Ndb::~Ndb() = default;

Result<std::shared_ptr<Ndb>> Ndb::OpenMemory(std::span<const uint8_t> bytes, const OpenOptions& options) {
    auto header = ParseHeader(bytes, options.verifyChecksums, options.correctSingleBitErrors);
    if (!header) return header.error();
    std::shared_ptr<Ndb> ndb(new Ndb());
    ndb->file_ = bytes;
    ndb->header_ = std::move(*header);
    ndb->verifyChecksums_ = options.verifyChecksums;
    ndb->correctBits_ = options.correctSingleBitErrors;
    ndb->impl_ = std::make_unique<Impl>(bytes, ndb->header_, options);
    // A damaged root costs only what cannot be found another way (see
    // NodeRecovery and FileScan), except in a file whose header says it was
    // being written: its roots describe an older tree than its pages hold,
    // and nothing can tell which of them is current.
    for (auto [ref, type] : {std::pair{ndb->header_.nodeBTree, PageType::NodeBTree},
                             std::pair{ndb->header_.blockBTree, PageType::BlockBTree}}) {
        auto page = ndb->impl_->trees.ReadPage(ref, type, -1, 0);
        if (page) continue;
        if (ndb->header_.verified && ndb->header_.amapValid == 0)
            return MakeError(page.error().code, 0,
                             "B-tree root: " + page.error().message +
                                 " (the allocation map is marked invalid: the file was being written when it was last"
                                 " closed and its header no longer matches its contents; Outlook's Inbox Repair Tool"
                                 " can rebuild it)");
        ndb->header_.warnings.push_back("B-tree root: " + page.error().message +
                                        "; reading what can be found intact without it");
    }
    if (!ndb->header_.verified) ndb->FindCryptMethod();
    return ndb;
}

Result<std::shared_ptr<Ndb>> Ndb::OpenBuffer(std::vector<uint8_t> bytes, const OpenOptions& options) {
    // A vector's heap storage does not move with the vector.
    std::span<const uint8_t> view(bytes.data(), bytes.size());
    auto ndb = OpenMemory(view, options);
    if (ndb) (*ndb)->impl_->owned = std::move(bytes);
    return ndb;
}

Result<std::shared_ptr<Ndb>> Ndb::Open(const std::string& path, const OpenOptions& options) {
    std::string why;
    int fd = Os::OpenRegularFile(path, &why);
    if (fd < 0) return MakeError(ErrorCode::Io, 0, path + ": " + why);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return MakeError(ErrorCode::Io, 0, path + ": " + why);
    }
    if (st.st_size == 0) {
        ::close(fd);
        return MakeError(ErrorCode::NotPst, 0, path + ": empty file");
    }
    void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int err = errno;
    ::close(fd);
    if (m == MAP_FAILED) return MakeError(ErrorCode::Io, 0, path + ": cannot map: " + std::strerror(err));
    auto ndb = OpenMemory({static_cast<const uint8_t*>(m), size_t(st.st_size)}, options);
    if (!ndb) {
        munmap(m, size_t(st.st_size));
        return ndb.error();
    }
    (*ndb)->impl_->mapped = m;
    (*ndb)->impl_->mappedSize = size_t(st.st_size);
    (*ndb)->impl_->openedFile = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return ndb;
}

std::optional<FileId> Ndb::OpenedFile() const { return impl_->openedFile; }

Result<NodeRef> Ndb::FindNode(Nid nid) const {
    auto ref = impl_->trees.FindNode(nid);
    if (ref || !FailedOnDamage(ref.error())) return ref;
    return Nodes().Find(nid, ref.error());
}

Result<BlockInfo> Ndb::FindBlock(Bid bid, Nid nid) const { return impl_->trees.FindBlock(bid, nid); }

Result<BlockInfo> Ndb::LocateBlock(Bid bid, Nid nid) const {
    auto info = impl_->trees.FindBlock(bid, nid);
    if (info) return info;
    // A block id names one block for the life of the file: wherever a copy
    // passes the block's own checks, it is that block.
    if (auto found = Scan().Block(bid)) return *found;
    if (info.error().code == ErrorCode::NotFound) return info;
    return MakeError(
        info.error().code, nid,
        "block " + Hex(bid) + ": " + info.error().message + "; no intact copy of the block found elsewhere");
}

void Ndb::FindCryptMethod() {
    // The header that names the method failed its check: take the method
    // under which the first blocks of the store, the root folder and the
    // name map all decode to a property context. Two bytes of one block would name a
    // wrong method about once in 65 536 damaged headers; each block more
    // that must agree divides that by as much again, and a method is taken
    // only when no other fits too.
    std::vector<std::vector<uint8_t>> samples;
    std::vector<Bid> bids;
    for (Nid nid : {SpecialNid::MessageStore, SpecialNid::RootFolder, SpecialNid::NameToIdMap}) {
        auto ref = FindNode(nid);
        if (!ref || ref->data == 0 || IsInternalBid(ref->data)) continue;
        auto info = LocateBlock(ref->data, ref->nid);
        if (!info || info->storedSize < 4) continue;
        auto checked = CheckBlock(file_, header_.format, info->bid, info->ib, info->storedSize,
                                  BlockChecks{verifyChecksums_, correctBits_}, ref->nid);
        if (!checked || checked->trailer.inflated > info->storedSize) continue;
        const uint8_t* p = file_.data() + info->ib;
        samples.emplace_back(p, p + info->storedSize);
        if (checked->flipped) samples.back()[checked->flipped->byte] ^= checked->flipped->mask;
        bids.push_back(info->bid);
    }
    if (samples.empty()) return;
    std::vector<CryptMethod> fitting;
    for (CryptMethod method : {CryptMethod::None, CryptMethod::Permute, CryptMethod::Cyclic}) {
        bool fits = true;
        for (size_t k = 0; k < samples.size() && fits; ++k) {
            std::vector<uint8_t> data = samples[k];
            DecryptBlock(method, data.data(), data.size(), bids[k]);
            fits = data[2] == 0xEC && data[3] == 0xBC;  // a heap holding a property context
        }
        if (fits) fitting.push_back(method);
    }
    if (fitting.size() == 1) header_.crypt = fitting[0];
}

std::vector<Error> Ndb::TreeDamage() const {
    const NodeRecovery& nodes = Nodes();
    std::vector<Error> out = nodes.PageErrors();
    for (const auto& [nid, unused] : nodes.Rejected()) out.push_back(unused.why);
    return out;
}

const std::vector<Nid>& Ndb::ChildrenOf(Nid parent) const {
    std::call_once(impl_->parentsOnce, [this] {
        auto add = [this](const NodeRef& ref) {
            if (ref.parent != ref.nid) impl_->children[ref.parent].push_back(ref.nid);
            return true;
        };
        ForEachNode(add);
        // Nodes found but not usable are listed too: opening one then fails
        // with its reason, so its loss is reported rather than unseen.
        for (const auto& [nid, unused] : Nodes().Rejected()) add(unused.entry);
    });
    static const std::vector<Nid> kNone;
    auto it = impl_->children.find(parent);
    return it == impl_->children.end() ? kNone : it->second;
}

Result<Node> Ndb::OpenNode(Nid nid) const {
    auto ref = FindNode(nid);
    if (!ref) return ref.error();
    return BuildNode(*ref);
}

Result<Node> Ndb::OpenNode(const NodeRef& ref) const { return BuildNode(ref); }

void Ndb::ForEachNode(const std::function<bool(const NodeRef&)>& visit, std::vector<Error>* errors) const {
    const NodeRecovery& nodes = Nodes();
    if (!nodes.TreeDamaged()) {
        impl_->trees.ForEachNode(visit, errors);
        return;
    }
    // The tree's entries and the recovered ones, merged in key order.
    std::vector<NodeRef> all;
    impl_->trees.ForEachNode(
        [&](const NodeRef& ref) {
            all.push_back(ref);
            return true;
        },
        errors);
    for (const auto& [nid, ref] : nodes.Recovered()) all.push_back(ref);
    std::stable_sort(all.begin(), all.end(), [](const NodeRef& a, const NodeRef& b) { return a.nid < b.nid; });
    if (errors)
        for (const auto& [nid, unused] : nodes.Rejected()) errors->push_back(unused.why);
    for (const NodeRef& ref : all)
        if (!visit(ref)) return;
}

Result<BlockData> Ndb::ReadBlock(Bid bid, Nid nid) const {
    bid &= ~Bid(1);
    if (BlockData cached = impl_->cache.Find(bid)) return cached;
    auto info = LocateBlock(bid, nid);
    if (!info) return info.error();
    return ReadBlockAt(bid, info->ib, info->storedSize, nid);
}

Result<BlockData> Ndb::ReadBlockAt(Bid bid, uint64_t ib, uint32_t stored, Nid nid) const {
    bid &= ~Bid(1);
    if (BlockData cached = impl_->cache.Find(bid)) return cached;
    auto checked = CheckBlock(file_, header_.format, bid, ib, stored, BlockChecks{verifyChecksums_, correctBits_}, nid);
    if (!checked) return checked.error();
    const uint8_t* p = file_.data() + ib;
    std::vector<uint8_t> data(p, p + stored);
    if (checked->flipped) data[checked->flipped->byte] ^= checked->flipped->mask;
    impl_->Touched(ib, BlockFootprint(impl_->layout, stored));
    if (!IsInternalBid(bid)) {
        DecryptBlock(header_.crypt, data.data(), data.size(), bid);
        if (checked->trailer.inflated > stored) {
            auto out = Inflate(data.data(), data.size(), checked->trailer.inflated, nid, bid);
            if (!out) return out.error();
            data = std::move(*out);
        }
    }
    auto block = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    impl_->cache.Insert(bid, block);
    return BlockData(block);
}

Result<Node> Ndb::BuildNode(const NodeRef& ref) const {
    Node node;
    node.ndb_ = shared_from_this();
    node.ref_ = ref;
    auto leaves = std::make_shared<std::vector<Node::Leaf>>();
    const bool wide = header_.Wide();
    const unsigned w = wide ? 8 : 4;

    // Size of a data block without decoding it: the stored size, or for
    // compressed 4K-page blocks the inflated size from the trailer.
    auto addLeaf = [&](Bid bid) -> Status {
        if (IsInternalBid(bid))
            return MakeError(ErrorCode::BadStructure, ref.nid,
                             "data tree names internal block " + Hex(bid) + " as data");
        uint64_t offset = leaves->empty() ? 0 : leaves->back().offset + leaves->back().size;
        auto info = LocateBlock(bid, ref.nid);
        if (!info) return info.error();
        uint32_t size = info->storedSize;
        if (header_.format == FileFormat::Unicode4K) {
            auto b = ReadBlockAt(info->bid, info->ib, info->storedSize, ref.nid);
            if (!b) return b.error();
            size = uint32_t((*b)->size());
        }
        leaves->push_back({bid & ~Bid(1), offset, size, info->ib, info->storedSize});
        return Ok{};
    };

    std::function<Status(Bid, int)> walk = [&](Bid bid, int expectedLevel) -> Status {
        auto b = ReadBlock(bid, ref.nid);
        if (!b) return b.error();
        const std::vector<uint8_t>& d = **b;
        auto where = [&] { return "data tree block " + Hex(bid); };
        if (d.size() < 8 || d[0] != 0x01)
            return MakeError(ErrorCode::BadStructure, ref.nid, where() + ": not an XBLOCK");
        int level = d[1];
        unsigned count = Le16(&d[2]);
        uint32_t total = Le32(&d[4]);
        if (level < 1 || level > 2 || (expectedLevel >= 0 && level != expectedLevel))
            return MakeError(ErrorCode::TooDeep, ref.nid, where() + ": unexpected level " + std::to_string(level));
        if (8 + size_t(count) * w > d.size())
            return MakeError(ErrorCode::OutOfRange, ref.nid, where() + ": entry count exceeds the block");
        uint64_t before = leaves->empty() ? 0 : leaves->back().offset + leaves->back().size;
        for (unsigned i = 0; i < count; ++i) {
            Bid child = LeN(&d[8 + i * w], wide);
            Status s = level == 1 ? addLeaf(child) : walk(child, 1);
            if (!s) return s;
        }
        uint64_t after = leaves->empty() ? 0 : leaves->back().offset + leaves->back().size;
        if (after - before != total)
            return MakeError(ErrorCode::BadStructure, ref.nid,
                             where() + ": blocks hold " + std::to_string(after - before) + " bytes, header says " +
                                 std::to_string(total));
        return Ok{};
    };

    if (ref.data != 0) {
        Status s = IsInternalBid(ref.data) ? walk(ref.data, -1) : addLeaf(ref.data);
        if (!s) return s.error();
    }
    node.size_ = leaves->empty() ? 0 : leaves->back().offset + leaves->back().size;
    node.leaves_ = std::move(leaves);
    return node;
}

Result<BlockData> Node::Block(size_t k) const {
    if (!leaves_ || k >= leaves_->size())
        return MakeError(ErrorCode::OutOfRange, ref_.nid,
                         "block " + std::to_string(k) + " of node data does not exist");
    const Leaf& leaf = (*leaves_)[k];
    auto b = ndb_->ReadBlockAt(leaf.bid, leaf.ib, leaf.stored, ref_.nid);
    if (!b) return b.error();
    if ((*b)->size() != (*leaves_)[k].size)
        return MakeError(ErrorCode::BadStructure, ref_.nid, "block " + Hex((*leaves_)[k].bid) + ": size changed");
    return b;
}

Result<size_t> Node::Read(uint64_t offset, std::span<uint8_t> out) const {
    if (!leaves_ || offset >= size_) return size_t(0);
    auto it = std::upper_bound(leaves_->begin(), leaves_->end(), offset,
                               [](uint64_t off, const Leaf& l) { return off < l.offset; });
    size_t k = size_t(it - leaves_->begin()) - 1;
    size_t done = 0;
    while (done < out.size() && k < leaves_->size()) {
        auto b = Block(k);
        if (!b) return b.error();
        const Leaf& leaf = (*leaves_)[k];
        uint64_t inBlock = offset + done - leaf.offset;
        size_t n = std::min<uint64_t>(out.size() - done, leaf.size - inBlock);
        std::memcpy(out.data() + done, (*b)->data() + inBlock, n);
        done += n;
        ++k;
    }
    return done;
}

Result<std::vector<uint8_t>> Node::ReadAll(uint64_t limit) const {
    if (size_ > limit)
        return MakeError(ErrorCode::OutOfRange, ref_.nid,
                         "node data of " + std::to_string(size_) + " bytes exceeds the limit");
    std::vector<uint8_t> out(size_);
    auto n = Read(0, out);
    if (!n) return n.error();
    return out;
}

namespace {

struct SubnodeBlock {
    int level;
    unsigned count;
    const uint8_t* entries;
    unsigned entrySize;
};

Result<SubnodeBlock> ParseSubnodeBlock(const std::vector<uint8_t>& d, bool wide, int expectedLevel, Nid nid, Bid bid) {
    auto where = [&] { return "subnode block " + Hex(bid); };
    const size_t headerSize = wide ? 8 : 4;
    if (d.size() < headerSize || d[0] != 0x02)
        return MakeError(ErrorCode::BadStructure, nid, where() + ": not a subnode block");
    int level = d[1];
    unsigned count = Le16(&d[2]);
    if (level > 1 || (expectedLevel >= 0 && level != expectedLevel))
        return MakeError(ErrorCode::TooDeep, nid, where() + ": unexpected level " + std::to_string(level));
    unsigned entrySize = level == 0 ? (wide ? 24 : 12) : (wide ? 16 : 8);
    if (headerSize + size_t(count) * entrySize > d.size())
        return MakeError(ErrorCode::OutOfRange, nid, where() + ": entry count exceeds the block");
    return SubnodeBlock{level, count, d.data() + headerSize, entrySize};
}

NodeRef ParseSubnodeEntry(const uint8_t* e, bool wide) {
    const unsigned w = wide ? 8 : 4;
    return NodeRef{Le32(e), LeN(e + w, wide), LeN(e + 2 * w, wide), 0};
}

}  // namespace

Result<Node> Node::Subnode(Nid nid) const {
    if (!ndb_ || ref_.subnodes == 0)
        return MakeError(ErrorCode::NotFound, ref_.nid, "subnode " + Hex(nid) + " not found (no subnodes)");
    const bool wide = ndb_->header().Wide();
    const unsigned w = wide ? 8 : 4;
    Bid bid = ref_.subnodes;
    int expected = -1;
    for (int step = 0; step <= kMaxTreeLevel; ++step) {
        if (!IsInternalBid(bid))
            return MakeError(ErrorCode::BadStructure, ref_.nid, "subnode tree points at data block " + Hex(bid));
        auto b = ndb_->ReadBlock(bid, ref_.nid);
        if (!b) return b.error();
        auto sb = ParseSubnodeBlock(**b, wide, expected, ref_.nid, bid);
        if (!sb) return sb.error();
        if (sb->level == 0) {
            for (unsigned i = 0; i < sb->count; ++i) {
                const uint8_t* e = sb->entries + i * sb->entrySize;
                if (Le32(e) == nid) return ndb_->OpenNode(ParseSubnodeEntry(e, wide));
            }
            break;
        }
        const uint8_t* found = nullptr;
        for (unsigned i = 0; i < sb->count; ++i) {
            const uint8_t* e = sb->entries + i * sb->entrySize;
            if (Le32(e) <= nid) found = e;
        }
        if (!found) break;
        bid = LeN(found + w, wide);
        expected = sb->level - 1;
    }
    return MakeError(ErrorCode::NotFound, ref_.nid, "subnode " + Hex(nid) + " not found");
}

Result<std::vector<NodeRef>> Node::Subnodes() const {
    std::vector<NodeRef> out;
    if (!ndb_ || ref_.subnodes == 0) return out;
    const bool wide = ndb_->header().Wide();
    const unsigned w = wide ? 8 : 4;
    std::function<Status(Bid, int)> walk = [&](Bid bid, int expected) -> Status {
        if (!IsInternalBid(bid))
            return MakeError(ErrorCode::BadStructure, ref_.nid, "subnode tree points at data block " + Hex(bid));
        auto b = ndb_->ReadBlock(bid, ref_.nid);
        if (!b) return b.error();
        auto sb = ParseSubnodeBlock(**b, wide, expected, ref_.nid, bid);
        if (!sb) return sb.error();
        for (unsigned i = 0; i < sb->count; ++i) {
            const uint8_t* e = sb->entries + i * sb->entrySize;
            if (sb->level == 0) {
                out.push_back(ParseSubnodeEntry(e, wide));
            } else if (Status s = walk(LeN(e + w, wide), 0); !s) {
                return s;
            }
        }
        return Ok{};
    };
    Status s = walk(ref_.subnodes, -1);
    if (!s) return s.error();
    return out;
}

}  // namespace Talvex::Pst
