// What the MAPI objects of this layer need from a store: its folders and
// messages as plain data, addressed by PST node ids. The in-memory store and
// the PST-backed store both answer these; the MAPI semantics (computed
// properties, tables, restrictions, named-property ids, entry IDs) are built
// once on top.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/streams.h"

namespace Talvex::Platform::Mapi {

using Nid = uint32_t;

// PST node ids of the fixed folders and the kinds of node ids.
constexpr Nid kRootFolderNid = 0x122;
constexpr uint32_t kNidTypeNormalFolder = 0x02;
constexpr uint32_t kNidTypeSearchFolder = 0x03;
constexpr uint32_t kNidTypeMessage = 0x04;
constexpr uint32_t kNidTypeAssocMessage = 0x08;
inline uint32_t NidType(Nid nid) { return nid & 0x1F; }

struct MessageData;

// Reads a deferred (large) value of an object.
using DeferredLoader = std::function<HRESULT(uint32_t propId, std::string& bytes)>;

struct AttachmentData {
    PropMap props;
    std::shared_ptr<const MessageData> embedded;                               // set when already loaded
    std::function<HRESULT(std::shared_ptr<const MessageData>&)> openEmbedded;  // else this
    DeferredLoader loadDeferred;
    DeferredStreamOpener openDeferred;  // when unset, streams over loadDeferred's bytes
};

struct MessageData {
    Nid nid = 0;     // 0 for an embedded message
    Nid parent = 0;  // its folder
    PropMap props;
    std::vector<PropMap> recipients;
    std::vector<AttachmentData> attachments;
    DeferredLoader loadDeferred;
    DeferredStreamOpener openDeferred;  // when unset, streams over loadDeferred's bytes
};

struct FolderData {
    Nid nid = 0;
    Nid parent = 0;
    PropMap props;
    std::vector<Nid> subfolders;
    std::vector<Nid> messages;
    std::vector<Nid> associated;
    // A table of the folder that cannot be read: opening that table fails
    // with this, while the folder and its other tables stay usable.
    HRESULT subfoldersError = S_OK;
    HRESULT messagesError = S_OK;
    HRESULT associatedError = S_OK;
    // What the store found damaged in the folder and read round: its own
    // properties (stood in by what its parent's table keeps of it), a table
    // read in part (its children found by the parent id each of them
    // carries). Each text names the node and the reason. The lists above
    // then hold what was found, and opening an item that was lost fails as
    // it does for any damaged item.
    std::vector<std::string> damage;
    // Which of its tables could not be read whole: the children listed are
    // then only those that could be found, and more may have been lost.
    bool subfoldersPartial = false;
    bool messagesPartial = false;
};

// A normal message no walk of the folders meets, with the folder it names
// as its own (see StoreBackend::UnreachableMessages).
struct UnreachableMessage {
    Nid folder = 0;
    std::string text;
};

// Faults a test store can inject into the objects built over it.
struct FaultPlan {
    int32_t maxRowsPerQuery = 0;  // >0: QueryRows returns at most this many rows
    bool refuseRestrict = false;  // Restrict answers MAPI_E_TOO_COMPLEX
    std::vector<Nid> failOpen;    // opening these nodes answers openError
    HRESULT openError = MAPI_E_CALL_FAILED;
    std::vector<uint32_t> failingTags;  // GetProps gives these tags as MAPI_E_CORRUPT_DATA
};

// The file a store reads: the path it was opened by, and the device and
// inode of the file that open found there.
struct StoreFile {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
};

class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    // PidTagRecordKey of the store: the provider UID of its entry IDs.
    virtual const std::string& RecordKey() const = 0;
    virtual bool IsUnicode() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual std::string DisplayName() const = 0;
    virtual HRESULT StoreProps(PropMap& out) = 0;
    virtual HRESULT LoadFolder(Nid nid, std::shared_ptr<const FolderData>& out) = 0;
    // A subfolder of `parent`, as LoadFolder; a store may find more of a
    // damaged folder through the parent that lists it (its damage then says
    // how it was found).
    virtual HRESULT LoadSubfolder(Nid parent, Nid nid, std::shared_ptr<const FolderData>& out) {
        (void)parent;
        return LoadFolder(nid, out);
    }
    virtual HRESULT LoadMessage(Nid nid, std::shared_ptr<const MessageData>& out) = 0;
    // What a contents-table row needs: the message's own properties, of the
    // ids in `wanted` (ascending) when it is given; a store may give more.
    // The recipients, the attachments and the readers of deferred values may
    // be left out. PR_MESSAGE_SIZE, when wanted and not stored, needs every
    // property to be computed from, and then every one is given.
    virtual HRESULT LoadMessageSummary(Nid nid, const std::vector<uint32_t>* wanted,
                                       std::shared_ptr<const MessageData>& out) {
        (void)wanted;
        return LoadMessage(nid, out);
    }
    // Message class -> folder rows of the receive-folder table.
    virtual HRESULT ReceiveFolders(std::vector<std::pair<std::string, Nid>>& out) = 0;
    virtual std::optional<uint32_t> IdOfName(const NamedProperty& name) const = 0;
    virtual std::optional<NamedProperty> NameOfId(uint32_t propId) const = 0;
    // Adds a name to a writable store; nullopt when the store cannot.
    virtual std::optional<uint32_t> CreateName(const NamedProperty& name) = 0;
    virtual const FaultPlan* Faults() const { return nullptr; }
    // Damage the store found in the file as a whole (the store's own
    // properties, index pages that failed their checks, nodes found in older
    // copies of the index but not used, messages lost with their folder),
    // each text naming the node or page and the reason; empty for a sound
    // file.
    virtual std::vector<std::string> Damage() const { return {}; }
    // Of that damage, the normal messages lost with their folder (or a
    // folder above it), each text naming the message and the folder: items
    // no walk of the folders meets. Empty for a sound file.
    virtual std::vector<UnreachableMessage> UnreachableMessages() const { return {}; }

    // Of that damage, the parts of the index (node and block B-tree pages)
    // that failed their checks: what they listed may be gone without a trace.
    virtual std::vector<std::string> IndexDamage() const { return {}; }
    // The parts of the map of named properties that could not be read: the
    // values stored under those names read as absent in every item.
    virtual std::vector<std::string> NameMapDamage() const { return {}; }
    // The file the store reads; none for a store built in memory.
    virtual std::optional<StoreFile> File() const { return std::nullopt; }
};

}  // namespace Talvex::Platform::Mapi
