// The node database: a read-only, memory-mapped view of a PST/OST file.
// Nodes are found through the node B-tree, their data through the block
// B-tree. Blocks are checked (trailer, signature, CRC), decrypted and kept in
// a small bounded cache, so memory does not grow with the file.
//
// Not thread-safe for concurrent use except through the block cache, which
// is guarded; give each thread its own objects above this layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pst/ndb/header.h"
#include "platform/pst/ndb/types.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

class Ndb;
class FileScan;
class NodeRecovery;

// Where a block is stored: from the block B-tree, or where a scan found it.
struct BlockInfo {
    Bid bid = 0;
    uint64_t ib = 0;
    uint32_t storedSize = 0;  // cb in the block B-tree
};

// An entry of the node B-tree or of a subnode tree.
struct NodeRef {
    Nid nid = 0;
    Bid data = 0;      // data block or data tree (0 = no data)
    Bid subnodes = 0;  // subnode tree (0 = none)
    Nid parent = 0;    // folder of a message/folder (node B-tree only)
};

// A decoded (decrypted) data block, shared with the cache.
using BlockData = std::shared_ptr<const std::vector<uint8_t>>;

// A node's data (the concatenation of its data blocks) and its subnodes.
// Cheap to copy; refers to the Ndb it came from.
class Node {
public:
    Node() = default;

    Nid nid() const { return ref_.nid; }
    const NodeRef& ref() const { return ref_; }
    // The database this node belongs to (null for a default-constructed Node).
    const Ndb* ndb() const { return ndb_.get(); }

    // Total size of the data in bytes.
    uint64_t Size() const { return size_; }
    // Number of data blocks (a heap-on-node has one heap page per block).
    size_t BlockCount() const { return leaves_->size(); }
    // Block k of the data, decoded.
    Result<BlockData> Block(size_t k) const;
    // Copies up to out.size() bytes starting at `offset`; returns the count.
    Result<size_t> Read(uint64_t offset, std::span<uint8_t> out) const;
    // The whole data; fails when it is larger than `limit`.
    Result<std::vector<uint8_t>> ReadAll(uint64_t limit = 64u << 20) const;

    // A subnode by id, searched in this node's subnode tree.
    Result<Node> Subnode(Nid nid) const;
    // All entries of this node's subnode tree.
    Result<std::vector<NodeRef>> Subnodes() const;

private:
    friend class Ndb;
    struct Leaf {
        Bid bid;
        uint64_t offset;  // of this block in the node's data
        uint32_t size;    // decoded size
        uint64_t ib;      // where the block is stored, from the block B-tree
        uint32_t stored;  // stored size
    };
    std::shared_ptr<const Ndb> ndb_;
    NodeRef ref_;
    std::shared_ptr<const std::vector<Leaf>> leaves_;
    uint64_t size_ = 0;
};

// Which file an Ndb reads: device and inode of the file it opened.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

struct OpenOptions {
    // Decoded blocks kept in memory (8 KB each at most).
    size_t blockCacheEntries = 512;
    // Check header, page and block CRCs. Only turned off to let a fuzzer
    // reach the structures behind them; structure checks stay on.
    bool verifyChecksums = true;
    // Correct a block or page whose CRC mismatch is one flipped bit (see
    // FindFlippedBit); off, such a block is damaged like any other.
    bool correctSingleBitErrors = true;
    // A mapped file's pages read by this process are dropped from it after
    // about this many bytes were read, so that its memory does not grow with
    // the file.
    size_t residentBytes = 64u << 20;
};

class Ndb : public std::enable_shared_from_this<Ndb> {
public:
    ~Ndb();
    static Result<std::shared_ptr<Ndb>> Open(const std::string& path, const OpenOptions& options = {});
    // Over bytes already in memory (tests, fuzzing); `bytes` must outlive the Ndb.
    static Result<std::shared_ptr<Ndb>> OpenMemory(std::span<const uint8_t> bytes, const OpenOptions& options = {});
    // Over bytes it keeps.
    static Result<std::shared_ptr<Ndb>> OpenBuffer(std::vector<uint8_t> bytes, const OpenOptions& options = {});

    const Header& header() const { return header_; }
    uint64_t FileSize() const { return file_.size(); }
    // The file Open read (fstat of the descriptor it mapped); none for a
    // database over bytes in memory.
    std::optional<FileId> OpenedFile() const;

    // Node B-tree lookup.
    Result<NodeRef> FindNode(Nid nid) const;
    Result<Node> OpenNode(Nid nid) const;
    // A node from a subnode-tree entry (or any NodeRef).
    Result<Node> OpenNode(const NodeRef& ref) const;
    // Visits every node B-tree entry in key order; stops early when `visit`
    // returns false. Damaged pages are reported through `errors` and skipped.
    void ForEachNode(const std::function<bool(const NodeRef&)>& visit, std::vector<Error>* errors = nullptr) const;

    // Where block `bid` is stored, from the block B-tree alone: for tools
    // and tests that patch a copy of the file at a known block. `nid` only
    // names the node in an error.
    Result<BlockInfo> FindBlock(Bid bid, Nid nid = 0) const;

    // A data or internal block, checked and (for data blocks) decrypted.
    // `nid` only names the node in an error.
    Result<BlockData> ReadBlock(Bid bid, Nid nid = 0) const;

    // Damage in the node B-tree: its pages that failed their checks, and the
    // nodes of their key ranges that were found but cannot be used (each
    // naming the node and why). Empty for a sound tree. Nodes found intact
    // elsewhere are answered by FindNode and visited by ForEachNode.
    std::vector<Error> TreeDamage() const;
    // Nodes whose entry names `parent` as their folder (the root folder,
    // its own parent, is left out): how a folder's children are found when
    // its own tables are damaged. Built on first use from every node; nodes
    // of a damaged range that cannot be used are included, so that opening
    // one reports why.
    const std::vector<Nid>& ChildrenOf(Nid parent) const;

private:
    Ndb() = default;
    struct Impl;
    // Block B-tree lookup; where the tree is damaged, the scan's copy.
    Result<BlockInfo> LocateBlock(Bid bid, Nid nid) const;
    const FileScan& Scan() const;
    const NodeRecovery& Nodes() const;
    void FindCryptMethod();
    Result<Node> BuildNode(const NodeRef& ref) const;
    // ReadBlock once the block B-tree entry is known.
    Result<BlockData> ReadBlockAt(Bid bid, uint64_t ib, uint32_t stored, Nid nid) const;
    bool verifyChecksums_ = true;
    bool correctBits_ = true;
    friend class Node;

    std::span<const uint8_t> file_;
    Header header_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Talvex::Pst
