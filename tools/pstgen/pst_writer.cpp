/*
 * Converts a MemoryStore into a PST through NdbWriter. Writer::Run writes the store's property
 * context, the named-property map, each folder with its messages and tables, a set of empty
 * template tables and the receive-folder table. Properties pass through Raw and Encode into stored
 * bytes in maps keyed by property id (tag >> 16), where SetDefault and Set add required values; in
 * ANSI files Stored and BuildTable narrow Unicode strings. A message is one node whose subnodes
 * hold its recipient table, attachments with any embedded messages, and attachment table. WritePst
 * owns the NdbWriter, calls Finish whether or not the file opened, and removes the file when
 * anything failed.
 */
#include "tools/pstgen/pst_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/text/codepage.h"
#include "tools/pstgen/le_bytes.h"
#include "tools/pstgen/ltp_writer.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

namespace {

constexpr uint32_t kNidStore = 0x21, kNidNameMap = 0x61, kNidReceiveFolders = 0x62B;
constexpr uint32_t kNidAttachmentTable = 0x671, kNidRecipientTable = 0x692;
// ORed into a folder's NID with its low 5 bits cleared to name its tables: folder 0x122 has
// hierarchy 0x12D, contents 0x12E and associated contents 0x12F.
constexpr uint32_t kTypeHierarchy = 0x0D, kTypeContents = 0x0E, kTypeAssoc = 0x0F, kTypeSearchContents = 0x10;
// Attachment subnode NIDs are ((0x400 + a) << 5) | 5, so the first is 0x8005.
constexpr uint32_t kTypeAttachment = 0x05;
constexpr int64_t kDefaultTime = 134116128000000000;  // 2026-01-01, keeps output deterministic

// Full tags: RowOf fills a cell only when the stored property matches in type as well as id.
const std::vector<uint32_t> kHierarchyColumns = {0x3001001F, 0x36020003, 0x36030003, 0x360A000B, 0x0E300102, 0x0E330014,
                                                 0x0E340102, 0x0E380003, 0x3613001F, 0x66350003, 0x66360003};
const std::vector<uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B, 0x0058000B, 0x0070001F,
    0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014,
    0x0E340102, 0x0E380003, 0x0E3C0102, 0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003};
const std::vector<uint32_t> kAssocColumns = {0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F,
                                             0x6803000B, 0x68051003, 0x682F001F, 0x70030003, 0x70040102,
                                             0x70050102, 0x7006001F, 0x70070003};
const std::vector<uint32_t> kRecipientColumns = {0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003,
                                                 0x0FFF0102, 0x3001001F, 0x3002001F, 0x3003001F,
                                                 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B};
const std::vector<uint32_t> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};

// Little-endian bytes of a fixed-size value: 2 for PT_SHORT, 1 for PT_BOOLEAN, 4 for PT_LONG and
// PT_ERROR, the bit pattern of d for PT_FLOAT, PT_DOUBLE and PT_APPTIME, and 8 bytes of i for any
// other type such as PT_SYSTIME.
std::string Fixed(uint32_t type, int64_t i, double d) {
    std::string s;
    switch (type) {
    case PT_SHORT: Append(s, static_cast<uint16_t>(i)); break;
    case PT_BOOLEAN: s.push_back(i ? 1 : 0); break;
    case PT_LONG:
    case PT_ERROR: Append(s, static_cast<uint32_t>(i)); break;
    case PT_FLOAT: {
        float f = static_cast<float>(d);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Append(s, u);
        break;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        Append(s, u);
        break;
    }
    default: Append(s, static_cast<uint64_t>(i)); break;
    }
    return s;
}

// A variable-size multi-value: count, offsets, then the items.
std::string PackItems(const std::vector<std::string>& items) {
    // Offsets count from the start of the output: items "ab" and "cde" give count 2, offsets 12
    // and 14, then "abcde".
    std::string out;
    Append(out, static_cast<uint32_t>(items.size()));
    uint32_t off = static_cast<uint32_t>(4 + 4 * items.size());
    for (const auto& s : items) {
        Append(out, off);
        off += static_cast<uint32_t>(s.size());
    }
    for (const auto& s : items) out += s;
    return out;
}

std::string Encode(const PropValue& v) {
    uint32_t type = v.Type();
    // Single fixed-size values use Fixed, PT_UNICODE becomes UTF-16LE, and other single variable
    // types are stored as their raw bytes.
    if (FixedSize(type) > 0) return Fixed(type, v.i, v.d);
    if (type == PT_UNICODE) return Utf16le(v.s);
    if (!(type & MV_FLAG)) return v.s;
    uint32_t single = type & ~MV_FLAG;
    std::string out;
    if (FixedSize(single) > 0) {
        // Takes as many items as the longer of mvi and mvd, filling the missing side with 0, so a
        // PT_MV_DOUBLE with only mvd set still uses those values.
        size_t n = std::max(v.mvi.size(), v.mvd.size());
        for (size_t k = 0; k < n; ++k)
            out += Fixed(single, k < v.mvi.size() ? v.mvi[k] : 0, k < v.mvd.size() ? v.mvd[k] : 0);
        return out;
    }
    if (single == PT_CLSID) {
        // Each CLSID is cut or zero-padded to exactly 16 bytes, with no count or offsets.
        for (const auto& s : v.mvs) out += s.substr(0, 16) + std::string(16 - std::min<size_t>(16, s.size()), '\0');
        return out;
    }
    std::vector<std::string> items;
    for (const auto& s : v.mvs) items.push_back(single == PT_UNICODE ? Utf16le(s) : s);
    return PackItems(items);
}

// A property map with its deferred values loaded, as stored properties.
std::map<uint32_t, RawProp> Raw(const PropMap& props, const DeferredLoader& loader) {
    std::map<uint32_t, RawProp> out;
    for (const auto& [id, v] : props) {
        // A PT_ERROR with id 0 is dropped rather than stored.
        if (v.IsError() && v.tag == PROP_TAG(PT_ERROR, 0)) continue;
        RawProp r{v.tag, {}};
        // Deferred values are read through the loader into s and encoded with the property's own
        // type; without a loader the value is encoded as held.
        if (v.deferred && loader) {
            std::string bytes;
            loader(v.Id(), bytes);
            PropValue loaded = v;
            loaded.s = bytes;
            r.bytes = Encode(loaded);
        } else {
            r.bytes = Encode(v);
        }
        out[id] = std::move(r);
    }
    return out;
}

// Keeps any existing property with the same id, whatever its type; Set replaces it.
void SetDefault(std::map<uint32_t, RawProp>& props, uint32_t tag, std::string bytes) {
    if (props.find(tag >> 16) == props.end()) props[tag >> 16] = {tag, std::move(bytes)};
}

void Set(std::map<uint32_t, RawProp>& props, uint32_t tag, std::string bytes) {
    props[tag >> 16] = {tag, std::move(bytes)};
}

// Ascending property id order, as the std::map holds them.
std::vector<RawProp> Values(const std::map<uint32_t, RawProp>& props) {
    std::vector<RawProp> out;
    for (const auto& [id, p] : props) out.push_back(p);
    return out;
}

TableRow RowOf(uint32_t rowId, const std::map<uint32_t, RawProp>& props, const std::vector<uint32_t>& columns) {
    TableRow row;
    row.rowId = rowId;
    for (uint32_t tag : columns) {
        auto it = props.find(tag >> 16);
        if (it != props.end() && it->second.tag == tag) row.cells[tag] = it->second.bytes;
    }
    return row;
}

// Reads up to 4 bytes little-endian; shorter input is zero-extended, so an empty string gives 0.
uint32_t Le32(const std::string& s) {
    uint32_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(4, s.size()); ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
    return v;
}

// UTF-16LE text in an 8-bit code page ('?' for what it cannot hold).
std::string InCodePage(const std::string& utf16le, uint32_t codePage) {
    // Windows-1252 has its own path; other code pages go through UTF-8, with 1200 naming UTF-16LE
    // as the source.
    if (codePage == 1252) return Cp1252(utf16le);
    std::string utf8, bytes;
    Platform::CodePageToUtf8(utf16le, 1200, utf8);
    for (size_t at = 0; at < utf8.size();) {
        // One character at a time, so that one the code page lacks costs only itself.
        size_t len = 1;
        while (at + len < utf8.size() && (static_cast<uint8_t>(utf8[at + len]) & 0xC0) == 0x80) ++len;
        std::string narrow;
        bytes += Platform::Utf8ToCodePage(utf8.substr(at, len), codePage, narrow) ? narrow : "?";
        at += len;
    }
    return bytes;
}

// The PT_STRING8 form of a PT_UNICODE (or multi-valued) property, for ANSI
// files: in the object's code page (PR_MESSAGE_CODEPAGE), else Windows-1252.
RawProp Narrow(const RawProp& p, uint32_t codePage = 1252) {
    // Only PT_UNICODE and PT_MV_UNICODE change; other types, and multi-values shorter than their
    // 4-byte count, come back unchanged.
    uint32_t type = p.tag & 0xFFFF;
    if (type == PT_UNICODE) return {(p.tag & 0xFFFF0000u) | PT_STRING8, InCodePage(p.bytes, codePage)};
    if (type != PT_MV_UNICODE || p.bytes.size() < 4) return p;
    uint32_t count = Le32(p.bytes);
    std::vector<std::string> items;
    // Stops at the first item whose offset would lie outside the bytes; each item ends at the next
    // offset and the last at the end of the value.
    for (uint32_t k = 0; k < count && 4 + 4 * (k + 1) <= p.bytes.size(); ++k) {
        uint32_t begin = Le32(p.bytes.substr(4 + 4 * k, 4));
        uint32_t end = k + 1 < count ? Le32(p.bytes.substr(4 + 4 * (k + 1), 4)) : static_cast<uint32_t>(p.bytes.size());
        items.push_back(InCodePage(p.bytes.substr(begin, end - begin), codePage));
    }
    return {(p.tag & 0xFFFF0000u) | PT_MV_STRING8, PackItems(items)};
}

// Holds references to the store and the NdbWriter; nextEmbedded_ numbers embedded messages across
// the whole store.
class Writer {
public:
    Writer(const MemoryStore& store, NdbWriter& ndb) : store_(store), ndb_(ndb) {}

    void Run() {
        WriteStore();
        WriteNameMap();
        // Each folder writes its own messages, so only messages some folder lists get nodes.
        for (const auto& [nid, folder] : store_.Folders()) WriteFolder(*folder);
        WriteTemplates();
        WriteReceiveFolders();
    }

private:
    std::vector<RawProp> Stored(const std::map<uint32_t, RawProp>& props) const {
        // In ANSI files every property is narrowed in the object's PR_MESSAGE_CODEPAGE, using 1252
        // when it is absent or 0.
        std::vector<RawProp> out = Values(props);
        if (!ndb_.Ansi()) return out;
        auto codePage = props.find(0x3FFD);  // PR_MESSAGE_CODEPAGE
        const uint32_t cp = codePage == props.end() ? 1252 : Le32(codePage->second.bytes);
        for (auto& p : out) p = Narrow(p, cp == 0 ? 1252 : cp);
        return out;
    }

    // Columns and rows as stored: string columns narrowed in ANSI files.
    void BuildTable(NodeBuilder& node, std::vector<uint32_t> columns, std::vector<TableRow> rows) const {
        if (ndb_.Ansi()) {
            // Columns and cells are narrowed with the default 1252, and cells are re-keyed by the
            // narrowed tag so they still match their columns.
            for (auto& c : columns) c = Narrow({c, {}}).tag;
            for (auto& r : rows) {
                std::map<uint32_t, std::string> cells;
                for (const auto& [tag, bytes] : r.cells) {
                    RawProp n = Narrow({tag, bytes});
                    cells[n.tag] = n.bytes;
                }
                r.cells = std::move(cells);
            }
        }
        BuildTableContext(node, columns, rows);
    }

    void WritePc(uint32_t nid, uint32_t parent, const std::map<uint32_t, RawProp>& props) {
        // A property-context node, recorded under nid with the given parent.
        NodeBuilder node(ndb_, 0xBC);
        BuildPropertyContext(node, Stored(props));
        auto [data, sub] = node.Write();
        ndb_.AddNode(nid, data, sub, parent);
    }

    void WriteTc(uint32_t nid, const std::vector<uint32_t>& columns, const std::vector<TableRow>& rows) {
        NodeBuilder node(ndb_, 0x7C);
        BuildTable(node, columns, rows);
        auto [data, sub] = node.Write();
        // Table nodes are recorded with parent 0.
        ndb_.AddNode(nid, data, sub, 0);
    }

    void WriteStore() {
        auto props = Raw(store_.StorePropMap(), nullptr);
        // Added only when the store does not already carry these ids.
        SetDefault(props, 0x35DF0003, Fixed(PT_LONG, 0x89, 0));
        SetDefault(props, 0x67FF0003, Fixed(PT_LONG, 0, 0));
        WritePc(kNidStore, 0, props);
    }

    void WriteNameMap() {
        // Each name yields an 8-byte record (key, GUID index and kind, index from 0x8000) in the
        // entries stream and a copy in one of 251 hash buckets. Numeric names use their lid as
        // both keys; string names use the CRC-32 of their UTF-16LE form as hash key and their
        // offset in the strings stream as entry key.
        std::vector<Guid> guids;
        std::string entries, strings;
        std::vector<std::string> buckets(251);
        // libpff refuses an empty map; Outlook's own files always carry names.
        std::map<uint32_t, NamedProperty> names = store_.NamedProperties();
        if (names.empty()) names[0x8000] = NamedProperty{PS_PUBLIC_STRINGS, MNID_STRING, 0, "Keywords"};
        for (const auto& [id, name] : names) {
            uint16_t wGuid;
            if (name.guid == PS_MAPI) {
                wGuid = 1;
            } else if (name.guid == PS_PUBLIC_STRINGS) {
                wGuid = 2;
            } else {
                auto it = std::find(guids.begin(), guids.end(), name.guid);
                // Computed before the push, so a new GUID gets 3 plus its position in the stream:
                // the first custom GUID is 3.
                wGuid = static_cast<uint16_t>(3 + (it - guids.begin()));
                if (it == guids.end()) guids.push_back(name.guid);
            }
            bool isString = name.kind == MNID_STRING;
            uint32_t hashKey = name.lid, streamKey = name.lid;
            if (isString) {
                std::string utf16 = Utf16le(name.name);
                hashKey = Crc32(utf16.data(), utf16.size());
                streamKey = static_cast<uint32_t>(strings.size());
                Append(strings, static_cast<uint32_t>(utf16.size()));
                strings += utf16;
                // Length-prefixed names are padded to 4 bytes: a 3-character name takes 4 + 6 = 10
                // bytes, padded to 12.
                strings.resize((strings.size() + 3) / 4 * 4, '\0');
            }
            // Kind sits in bit 0: a string name in PS_PUBLIC_STRINGS gives (2 << 1) | 1 = 5, and
            // its bucket is (hashKey ^ 5) % 251.
            uint16_t guidAndKind = static_cast<uint16_t>((wGuid << 1) | (isString ? 1 : 0));
            auto record = [&](uint32_t key) {
                std::string r;
                Append(r, key);
                Append(r, guidAndKind);
                Append(r, static_cast<uint16_t>(id - 0x8000));
                return r;
            };
            entries += record(streamKey);
            buckets[(hashKey ^ guidAndKind) % 251] += record(hashKey);
        }
        // libpff refuses a map without GUID stream; an unused entry costs nothing.
        if (guids.empty()) guids.push_back(Guid::Parse("{00062008-0000-0000-C000-000000000046}"));
        // GUIDs in order of first use, 16 bytes each, matching the indexes assigned above.
        std::string guidStream;
        for (const auto& g : guids) guidStream.append(reinterpret_cast<const char*>(g.bytes.data()), 16);
        std::map<uint32_t, RawProp> props;
        Set(props, 0x00010003, Fixed(PT_LONG, 251, 0));
        Set(props, 0x00020102, guidStream);
        Set(props, 0x00030102, entries);
        Set(props, 0x00040102, strings);
        // All 251 bucket properties are written, empty ones included, as ids 0x1000 to 0x10FA.
        for (uint32_t b = 0; b < 251; ++b) Set(props, ((0x1000 + b) << 16) | PT_BINARY, buckets[b]);
        WritePc(kNidNameMap, 0, props);
    }

    std::map<uint32_t, RawProp> FolderProps(const FolderData& f) {
        // Content count, unread count and subfolder flag are recomputed and override f.props. A
        // message is unread when PR_MESSAGE_FLAGS is absent or its low bit is clear; listed
        // messages missing from the store still count as content but not as unread.
        auto props = Raw(f.props, nullptr);
        uint32_t unread = 0;
        for (Nid m : f.messages) {
            auto it = store_.Messages().find(m);
            if (it == store_.Messages().end()) continue;
            auto flags = it->second->props.find(PROP_ID(PR_MESSAGE_FLAGS));
            if (flags == it->second->props.end() || !(flags->second.i & 1)) ++unread;
        }
        SetDefault(props, 0x3001001F, std::string());
        Set(props, 0x36020003, Fixed(PT_LONG, static_cast<int64_t>(f.messages.size()), 0));
        Set(props, 0x36030003, Fixed(PT_LONG, unread, 0));
        Set(props, 0x360A000B, Fixed(PT_BOOLEAN, f.subfolders.empty() ? 0 : 1, 0));
        return props;
    }

    void WriteFolder(const FolderData& f) {
        // The root folder is recorded as its own parent.
        uint32_t parent = f.nid == kRootFolderNid ? kRootFolderNid : f.parent;
        WritePc(f.nid, parent, FolderProps(f));
        uint32_t base = f.nid & ~0x1Fu;
        std::vector<TableRow> children;
        for (Nid c : f.subfolders) {
            auto it = store_.Folders().find(c);
            // Hierarchy rows come from each child's FolderProps; listed subfolders missing from
            // the store are skipped.
            if (it != store_.Folders().end()) children.push_back(RowOf(c, FolderProps(*it->second), kHierarchyColumns));
        }
        std::vector<TableRow> contents, assoc;
        // Messages get their nodes here, before the folder's tables, and each returns its contents
        // row.
        for (Nid m : f.messages) contents.push_back(WriteFolderMessage(m, f.nid, kContentsColumns));
        for (Nid m : f.associated) assoc.push_back(WriteFolderMessage(m, f.nid, kAssocColumns));
        // A search folder gets only a search-contents table; its associated messages are still
        // written above.
        if (NidType(f.nid) == kNidTypeSearchFolder) {
            WriteTc(base | kTypeSearchContents, kContentsColumns, contents);
            return;
        }
        WriteTc(base | kTypeHierarchy, kHierarchyColumns, children);
        WriteTc(base | kTypeContents, kContentsColumns, contents);
        WriteTc(base | kTypeAssoc, kAssocColumns, assoc);
    }

    TableRow WriteFolderMessage(Nid nid, Nid folder, const std::vector<uint32_t>& columns) {
        const auto& m = *store_.Messages().at(nid);
        std::map<uint32_t, RawProp> props;
        // props ends up holding the stored values with defaults and size, so the row matches the
        // node.
        auto [data, sub] = WriteMessage(m, nid, props);
        ndb_.AddNode(nid, data, sub, folder);
        return RowOf(nid, props, columns);
    }

    // Writes a message's PC and subnodes; `props` receives what was stored.
    std::pair<uint64_t, uint64_t> WriteMessage(const MessageData& m, uint32_t nid, std::map<uint32_t, RawProp>& props) {
        NodeBuilder node(ndb_, 0xBC);
        props = Raw(m.props, m.loadDeferred);
        uint64_t size = 0;
        // Size estimate: each property's stored bytes plus 8, over the message, its recipients and
        // its attachments; capped at 0x7FFFFFFF, it overrides any source value.
        for (const auto& [id, p] : props) size += p.bytes.size() + 8;

        std::vector<uint32_t> rcptColumns = kRecipientColumns;
        std::vector<TableRow> rcptRows;
        for (size_t r = 0; r < m.recipients.size(); ++r) {
            auto rp = Raw(m.recipients[r], nullptr);
            for (const auto& [id, p] : rp) {
                // Recipient columns are the fixed set plus every tag any recipient carries.
                rcptColumns.push_back(p.tag);
                size += p.bytes.size() + 8;
            }
            rcptRows.push_back(RowOf(static_cast<uint32_t>(r), rp, rcptColumns));
        }
        std::sort(rcptColumns.begin(), rcptColumns.end());
        rcptColumns.erase(std::unique(rcptColumns.begin(), rcptColumns.end()), rcptColumns.end());
        // Rows are rebuilt once the column set is sorted and complete, since RowOf keeps only
        // cells for the columns it is given and early rows saw part of the set.
        for (size_t r = 0; r < m.recipients.size(); ++r)
            rcptRows[r] = RowOf(static_cast<uint32_t>(r), Raw(m.recipients[r], nullptr), rcptColumns);
        {
            // The recipient table is written even with no recipients; the attachment table only
            // when there are attachments.
            NodeBuilder t(ndb_, 0x7C);
            BuildTable(t, rcptColumns, rcptRows);
            auto [d, s] = t.Write();
            node.AddSubnodeEntry({kNidRecipientTable, d, s});
        }

        if (!m.attachments.empty()) {
            std::vector<TableRow> attRows;
            for (size_t a = 0; a < m.attachments.size(); ++a) {
                uint32_t attNid = static_cast<uint32_t>(((0x400 + a) << 5) | kTypeAttachment);
                std::map<uint32_t, RawProp> ap;
                auto [d, s] = WriteAttachment(m.attachments[a], ap);
                for (const auto& [id, p] : ap) size += p.bytes.size() + 8;
                node.AddSubnodeEntry({attNid, d, s});
                attRows.push_back(RowOf(attNid, ap, kAttachmentColumns));
            }
            NodeBuilder t(ndb_, 0x7C);
            BuildTable(t, kAttachmentColumns, attRows);
            auto [d, s] = t.Write();
            node.AddSubnodeEntry({kNidAttachmentTable, d, s});
        }

        SetDefault(props, 0x001A001F, Utf16le("IPM.Note"));
        SetDefault(props, 0x0E070003, Fixed(PT_LONG, 0, 0));
        SetDefault(props, 0x0E170003, Fixed(PT_LONG, 0, 0));
        SetDefault(props, 0x30070040, Fixed(PT_SYSTIME, kDefaultTime, 0));
        SetDefault(props, 0x30080040, Fixed(PT_SYSTIME, kDefaultTime, 0));
        // Search key default: the first 12 bytes of the store's record key, zero-padded, followed
        // by the 4-byte NID.
        std::string searchKey = store_.RecordKey().substr(0, 12);
        searchKey.resize(12, '\0');
        Append(searchKey, nid);
        SetDefault(props, 0x300B0102, searchKey);
        Set(props, 0x0E080003, Fixed(PT_LONG, static_cast<int64_t>(std::min<uint64_t>(size, 0x7FFFFFFF)), 0));
        BuildPropertyContext(node, Stored(props));
        return node.Write();
    }

    std::pair<uint64_t, uint64_t> WriteAttachment(const AttachmentData& a, std::map<uint32_t, RawProp>& props) {
        NodeBuilder node(ndb_, 0xBC);
        props = Raw(a.props, a.loadDeferred);
        std::shared_ptr<const MessageData> embedded = a.embedded;
        // The embedded message comes from the attachment or, failing that, from openEmbedded.
        if (!embedded && a.openEmbedded) a.openEmbedded(embedded);
        if (embedded) {
            // Embedded NIDs start at 0x100000 << 5 = 0x2000000 and grow by 0x20 per embedded
            // message across the store.
            uint32_t embNid = ((nextEmbedded_++) << 5) | kNidTypeMessage;
            std::map<uint32_t, RawProp> ep;
            auto [d, s] = WriteMessage(*embedded, embNid, ep);
            node.AddSubnode(d, s, embNid);
            // WriteMessage always sets 0x0E08, so this reads the embedded message's size.
            uint32_t size = Le32(ep.count(0x0E08) ? ep[0x0E08].bytes : std::string());
            std::string obj;
            Append(obj, embNid);
            Append(obj, size);
            // The object property becomes 8 bytes, embedded NID then size, replacing any source
            // value.
            Set(props, 0x3701000D, obj);
            SetDefault(props, 0x37050003, Fixed(PT_LONG, 5, 0));
        } else {
            SetDefault(props, 0x37050003, Fixed(PT_LONG, 1, 0));
        }
        // An embedded message counts with its own size, as Outlook counts it.
        uint64_t size = embedded ? Le32(props[0x3701].bytes.substr(4)) : 0;
        for (const auto& [id, p] : props) size += p.bytes.size();
        auto object = props.find(0x3701);
        // For a non-embedded PT_OBJECT, size already counted its full bytes above, before they
        // move to a subnode here.
        if (!embedded && object != props.end() && (object->second.tag & 0xFFFF) == PT_OBJECT) {
            // An OLE storage lives in a subnode of the attachment; the property
            // holds its NID and size, as for an embedded message.
            const std::string& bytes = object->second.bytes;
            uint32_t objNid = node.AddSubnode(ndb_.AddData(bytes), 0);
            std::string ref;
            Append(ref, objNid);
            Append(ref, static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), 0xFFFFFFFF)));
            object->second.bytes = ref;
        }
        // A source attachment size wins over this computed one.
        SetDefault(props, 0x0E200003, Fixed(PT_LONG, static_cast<int64_t>(std::min<uint64_t>(size, 0x7FFFFFFF)), 0));
        SetDefault(props, 0x370B0003, Fixed(PT_LONG, -1, 0));
        BuildPropertyContext(node, Stored(props));
        return node.Write();
    }

    void WriteTemplates() {
        // Empty tables at fixed NIDs with the same columns as their real counterparts; the
        // attachment and recipient ones reuse the NIDs messages give those tables as subnodes.
        WriteTc(0x60D, kHierarchyColumns, {});
        WriteTc(0x60E, kContentsColumns, {});
        WriteTc(0x60F, kAssocColumns, {});
        WriteTc(0x610, kContentsColumns, {});
        WriteTc(kNidAttachmentTable, kAttachmentColumns, {});
        WriteTc(kNidRecipientTable, kRecipientColumns, {});
    }

    void WriteReceiveFolders() {
        std::vector<TableRow> rows;
        uint32_t id = 1;
        // One row per message class, with row ids from 1.
        for (const auto& [cls, folder] : store_.ReceiveFolderRows()) {
            TableRow row;
            row.rowId = id++;
            row.cells[0x001A001F] = Utf16le(cls);
            row.cells[0x66050003] = Fixed(PT_LONG, folder, 0);
            rows.push_back(row);
        }
        if (rows.empty())
            rows.push_back({1, {{0x001A001F, std::string()}, {0x66050003, Fixed(PT_LONG, kRootFolderNid, 0)}}});
        WriteTc(kNidReceiveFolders, {0x001A001F, 0x66050003}, rows);
    }

    const MemoryStore& store_;
    NdbWriter& ndb_;
    uint32_t nextEmbedded_ = 0x100000;
};

}  // namespace

bool WritePst(const MemoryStore& store, const std::string& path, const WriteOptions& options, std::string& error) {
    // The NdbWriter lives in an inner scope so its destructor has run, closing the file, before
    // the path is checked and removed.
    bool ok;
    {
        NdbWriter ndb(path, options.crypt, options.ansi, options.fourK);
        // Run is skipped when the file did not open, but Finish still runs and then reports false.
        if (ndb.Ok()) Writer(store, ndb).Run();
        // Both Finish and Ok must succeed; error carries the first failure recorded.
        ok = ndb.Finish() && ndb.Ok();
        error = ndb.Error();
    }
    struct stat st {};
    // On failure only a regular file at path is removed; anything else there is left alone.
    if (!ok && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    return ok;
}

}  // namespace Talvex::PstGen
