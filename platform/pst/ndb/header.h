// The file header: format variant, encryption, the roots of both B-trees.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/pst/ndb/types.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

struct BlockRef {
    Bid bid = 0;
    uint64_t ib = 0;  // absolute file offset
};

struct Header {
    FileFormat format = FileFormat::Unicode;
    bool isOst = false;          // wMagicClient "SO"
    uint16_t version = 0;        // wVer
    uint16_t clientVersion = 0;  // wVerClient
    CryptMethod crypt = CryptMethod::None;
    uint64_t fileEof = 0;  // ibFileEof as recorded
    BlockRef nodeBTree;    // root page of the node B-tree
    BlockRef blockBTree;   // root page of the block B-tree
    uint8_t amapValid = 0;
    // The header's checksums match. When they do not, the file is still
    // read, through what checks itself: the B-tree roots must lead to pages
    // that carry their ids, the encryption is found by decoding the store's
    // own block, and nothing else the header says is used.
    bool verified = true;
    // Problems that did not prevent opening (e.g. a checksum written before
    // the allocation map was marked invalid).
    std::vector<std::string> warnings;

    // Sizes that follow from the format.
    size_t PageSize() const { return format == FileFormat::Unicode4K ? 4096 : 512; }
    bool Wide() const { return format != FileFormat::Ansi; }  // 8-byte BIDs and offsets
};

// Parses and checks (magic, version, CRCs, sentinel) the header at the start
// of `file`; `correctBits`: one flipped bit is corrected by the checksums.
Result<Header> ParseHeader(std::span<const uint8_t> file, bool verifyChecksums = true, bool correctBits = true);

}  // namespace Talvex::Pst
