// Identifiers of the node database layer: node ids, block ids and the
// variants of the file format.
#pragma once

#include <cstdint>

namespace Talvex::Pst {

using Nid = uint32_t;
using Bid = uint64_t;

enum class NidType : uint8_t {
    Hid = 0x00,
    Internal = 0x01,
    NormalFolder = 0x02,
    SearchFolder = 0x03,
    NormalMessage = 0x04,
    Attachment = 0x05,
    SearchUpdateQueue = 0x06,
    SearchCriteriaObject = 0x07,
    AssocMessage = 0x08,
    ContentsTableIndex = 0x0A,
    ReceiveFolderTable = 0x0B,
    OutgoingQueueTable = 0x0C,
    HierarchyTable = 0x0D,
    ContentsTable = 0x0E,
    AssocContentsTable = 0x0F,
    SearchContentsTable = 0x10,
    AttachmentTable = 0x11,
    RecipientTable = 0x12,
    SearchTableIndex = 0x13,
    Ltp = 0x1F,
};

inline NidType TypeOfNid(Nid nid) { return static_cast<NidType>(nid & 0x1F); }
inline uint32_t IndexOfNid(Nid nid) { return nid >> 5; }
inline Nid MakeNid(NidType type, uint32_t index) { return (index << 5) | static_cast<uint32_t>(type); }
// The table node of a folder: hierarchy, contents or FAI contents.
inline Nid FolderTableNid(Nid folder, NidType table) { return (folder & ~0x1Fu) | static_cast<uint32_t>(table); }

namespace SpecialNid {
constexpr Nid MessageStore = 0x21;
constexpr Nid NameToIdMap = 0x61;
constexpr Nid RootFolder = 0x122;
constexpr Nid RecipientTable = 0x692;   // fixed subnode id under a message
constexpr Nid AttachmentTable = 0x671;  // fixed subnode id under a message
}  // namespace SpecialNid

// Internal blocks (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK) have bit 1 of the BID set.
inline bool IsInternalBid(Bid bid) { return (bid & 2) != 0; }

enum class FileFormat { Ansi, Unicode, Unicode4K };
enum class CryptMethod : uint8_t { None = 0, Permute = 1, Cyclic = 2 };

}  // namespace Talvex::Pst
