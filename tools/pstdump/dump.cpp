/*
 * Implements the pstdump program. Run parses the arguments, opens the store, and then does one of
 * three things: it hands one item to an exporter, prints every property of one node through
 * PrintProps, or builds a Report with Collect and prints it as text or JSON. Collect fills the
 * summary from the header and walks the folder tree from the root with WalkFolder, which reads
 * each message with ReadItem when items are asked for. It then scans the whole node index to count
 * objects and to name messages that no folder listed. Every read error becomes a Failure with a
 * node id in one shared vector, and any failure makes the exit status 1.
 */
#include "tools/pstdump/dump.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "talvex_version.h"
#include "tools/pstdump/tag_names.h"

namespace Talvex::PstDump {
namespace {

using namespace Talvex::Pst;

// Property ids (the low 16 bits of a tag), compared with PropValue::Id() in table rows and looked
// up by id in property contexts.
constexpr uint16_t kMessageClass = 0x001A, kSubject = 0x0037, kSubmitTime = 0x0039, kDeliveryTime = 0x0E06;
constexpr uint16_t kDisplayName = 0x3001, kEmailAddress = 0x3003, kSmtpAddress = 0x39FE, kRecipientType = 0x0C15;
constexpr uint16_t kAttachSize = 0x0E20, kAttachFilename = 0x3704, kAttachLongFilename = 0x3707;

// Uppercase hex without padding, as the listings and --props show ids: 2097188 gives "0x200024".
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Takes the node id from the error when it carries a nonzero one, and the caller's nid otherwise.
// The message falls back to the code's name when empty, so no Failure has an empty reason.
void Fail(std::vector<Failure>& failures, uint32_t nid, const Error& e) {
    failures.push_back({e.nid ? e.nid : nid, e.message.empty() ? ErrorCodeName(e.code) : e.message});
}

// Returns the first cell with this id that holds a string of either width. A cell with the id but
// another type is skipped and the search goes on. Gives "" when none matches.
std::string TextCell(const std::vector<PropValue>& row, uint16_t id) {
    for (const auto& v : row)
        if (v.Id() == id && (v.Type() == PropType::String || v.Type() == PropType::String8)) return v.str;
    return "";
}

// Unlike TextCell this ignores the type and reads the integer member of the first cell with the
// id. Gives 0 when the id is absent.
int64_t IntCell(const std::vector<PropValue>& row, uint16_t id) {
    for (const auto& v : row)
        if (v.Id() == id) return v.i;
    return 0;
}

// Gives "" both when the property is missing and when it is not of Time type, so callers test with
// empty().
std::string TimeProp(const PropertyContext& pc, uint16_t id) {
    auto v = pc.Get(id);
    return v && v->Type() == PropType::Time ? FileTimeToIso(v->i) : "";
}

// Always returns an Item with at least its nid. If the message cannot be opened, the other fields
// stay empty and one failure is recorded. A recipient or attachment row that fails is recorded and
// skipped, so the item keeps the rows that did read.
Item ReadItem(const Store& store, Nid nid, std::vector<Failure>& failures) {
    Item item;
    item.nid = nid;
    auto msg = store.OpenMessage(nid);
    if (!msg) {
        Fail(failures, nid, msg.error());
        return item;
    }
    const PropertyContext& pc = msg->Properties();
    item.messageClass = pc.String(kMessageClass).value_or("");
    item.subject = CleanSubject(pc.String(kSubject).value_or(""));
    item.submitTime = TimeProp(pc, kSubmitTime);
    item.deliveryTime = TimeProp(pc, kDeliveryTime);
    // The table result can be an error, which is recorded, or an empty pointer, which means the
    // message has no such table and is not a failure.
    auto rt = msg->RecipientTable();
    if (!rt) Fail(failures, nid, rt.error());
    else if (*rt)
        for (size_t r = 0; r < (*rt)->RowCount(); ++r) {
            auto row = (*rt)->Row(r);
            if (!row) {
                Fail(failures, nid, row.error());
                continue;
            }
            std::string email = TextCell(*row, kSmtpAddress);
            // A row with no SMTP address, or an empty one, falls back to the plain email address
            // property.
            if (email.empty()) email = TextCell(*row, kEmailAddress);
            item.recipients.push_back({TextCell(*row, kDisplayName), email, IntCell(*row, kRecipientType)});
        }
    auto at = msg->AttachmentTable();
    if (!at) Fail(failures, nid, at.error());
    else if (*at)
        for (size_t r = 0; r < (*at)->RowCount(); ++r) {
            auto id = (*at)->RowId(r);
            if (!id) {
                Fail(failures, nid, id.error());
                continue;
            }
            auto a = msg->OpenAttachment(*id);
            if (!a) {
                Fail(failures, nid, a.error());
                continue;
            }
            const PropertyContext& apc = a->Properties();
            AttachmentInfo info;
            // Order of preference: long filename, then short filename, then display name, then "".
            info.name = apc.String(kAttachLongFilename)
                            .value_or(apc.String(kAttachFilename).value_or(apc.String(kDisplayName).value_or("")));
            info.size = apc.Integer(kAttachSize).value_or(0);
            info.method = a->Method();
            item.attachments.push_back(info);
        }
    return item;
}

// Depth-first walk that appends one FolderInfo per visible folder in visiting order, parents
// before children. `seen` is shared across the whole walk and stops cycles. `listedMessages`
// collects every id a contents table gave, for Collect's later check.
void WalkFolder(const Store& store, Nid nid, const std::string& parentPath, bool withItems, std::set<Nid>& seen,
                std::set<Nid>& listedMessages, int depth, Report& report) {
    // The id is marked seen before the depth test and before opening. A folder that is refused or
    // fails to open still counts as visited.
    if (!seen.insert(nid).second) {
        report.failures.push_back({nid, "folder appears twice in the folder tree"});
        return;
    }
    // The root is depth 0, so folders at depths 0 to 64 are read and a folder at depth 65 is
    // refused along with its whole subtree.
    if (depth > 64) {
        report.failures.push_back({nid, "folder tree deeper than 64 levels"});
        return;
    }
    auto folder = store.OpenFolder(nid);
    if (!folder) {
        Fail(report.failures, nid, folder.error());
        return;
    }
    FolderInfo info;
    info.nid = nid;
    std::string name = folder->DisplayName();
    // Paths join names with "/". Children of the root get a bare name such as "A", and its child
    // becomes "A/B".
    info.path = parentPath.empty() ? name : parentPath + "/" + name;
    info.containerClass = folder->ContainerClass();
    // The root folder has no name and is not a folder a user sees.
    const bool listed = nid != SpecialNid::RootFolder;
    if (listed && folder->IsSearchFolder()) {
        // Its contents are search results: messages listed in their own folders.
        info.searchFolder = true;
        // The count is property 0x3602 of the folder, read as an integer. A negative value is
        // clamped to 0 before the cast to size_t, so -1 gives 0 and not a huge number.
        info.count = size_t(std::max<int64_t>(0, folder->Properties().Integer(0x3602).value_or(0)));
        report.folders.push_back(std::move(info));
    } else if (listed) {
        // What the folder's tables lost is found by the parent id every
        // message carries; the tables' damage is named all the same.
        FolderListing ids = folder->ListMessages();
        for (const Error& e : ids.errors) Fail(report.failures, nid, e);
        info.count = ids.ids.size();
        // Only ids from non-search folders go in here, so search results never mark a message as
        // listed.
        listedMessages.insert(ids.ids.begin(), ids.ids.end());
        if (withItems)
            for (Nid m : ids.ids) info.items.push_back(ReadItem(store, m, report.failures));
        FolderListing fai = folder->ListAssociatedMessages();
        for (const Error& e : fai.errors) Fail(report.failures, nid, e);
        info.associatedCount = fai.ids.size();
        report.folders.push_back(std::move(info));
    }
    // Folder damage is recorded whether or not the folder is listed, after its contents have been
    // read.
    if (folder->Damage()) Fail(report.failures, nid, *folder->Damage());
    FolderListing children = folder->ListSubfolders();
    for (const Error& e : children.errors) Fail(report.failures, nid, e);
    // Both listed branches have just pushed this folder's info, so back() is this folder. The root
    // passes "" so top-level paths carry no prefix.
    const std::string path = listed ? report.folders.back().path : "";
    for (Nid child : children.ids) WalkFolder(store, child, path, withItems, seen, listedMessages, depth + 1, report);
}

// A well-known tag's name, or a named property's set and name or number.
std::string PropName(const Store& store, uint32_t tag) {
    // Ids below 0x8000 are looked up in the well-known tag table. From 0x8000 up, named properties
    // are resolved through the store's name map, and the result is "(unnamed)" when the map has no
    // entry.
    if (IdOfTag(tag) < 0x8000) return KnownTagName(tag);
    const PropertyName* n = store.Names().NameOf(IdOfTag(tag));
    return n ? n->ToString() : "(unnamed)";
}

Json PropsJson(const Store& store, const std::vector<PropValue>& props) {
    Json arr = Json::array();
    for (const auto& v : props) arr.push_back(PropertyJson(v, PropName(store, v.tag)));
    return arr;
}

// One line per property: the full tag as eight hex digits, the type name, the name when PropName
// gives one, and ValueText of the value with the argument 256.
void PropsText(const Store& store, const std::vector<PropValue>& props, const std::string& indent, std::ostream& out) {
    for (const auto& v : props) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "0x%08X", v.tag);
        out << indent << tag << "  " << PropTypeName(v.Type());
        if (std::string n = PropName(store, v.tag); !n.empty()) out << "  " << n;
        out << "  " << ValueText(v, 256) << "\n";
    }
}

// Any format value outside the three cases yields just "PST" or "OST".
std::string FormatName(const Header& h) {
    std::string kind = h.isOst ? "OST" : "PST";
    switch (h.format) {
    case FileFormat::Ansi: return "ANSI " + kind;
    case FileFormat::Unicode: return "Unicode " + kind;
    case FileFormat::Unicode4K: return "Unicode " + kind + " with 4 KiB pages";
    }
    return kind;
}

// The labels are the ones the summary and the help use. Any value outside the three cases prints
// as "unknown".
std::string EncryptionName(CryptMethod c) {
    switch (c) {
    case CryptMethod::None: return "none";
    case CryptMethod::Permute: return "compressible";
    case CryptMethod::Cyclic: return "high";
    }
    return "unknown";
}

void PrintSummaryText(const Summary& s, std::ostream& out) {
    out << "format: " << s.format << ", encryption: " << s.encryption << ", page size: " << s.pageSize
        << ", file size: " << s.fileSize << " bytes, folders: " << s.folders << ", items: " << s.items << "\n";
}

Json SummaryJson(const Summary& s) {
    return {{"format", s.format},     {"encryption", s.encryption}, {"pageSize", s.pageSize},
            {"fileSize", s.fileSize}, {"folders", s.folders},       {"items", s.items}};
}

// Program output: JSON with its text kept even when a PST string was not
// valid UTF-8.
void WriteJson(const Json& j, std::ostream& out) {
    // Indent of two spaces, non-ASCII kept as UTF-8. With the replace handler, invalid UTF-8
    // becomes U+FFFD, where nlohmann's default handler would throw.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

// Only a leading 0x01 triggers the cut, and then exactly two characters go. "\x01" followed by "X"
// and "Hello" gives "Hello". A one-character string, or one not starting with 0x01, comes back
// unchanged.
std::string CleanSubject(const std::string& s) {
    if (s.size() >= 2 && s[0] == '\x01') return s.substr(2);
    return s;
}

// The folder and item counts come from the node index, not from the walk. They therefore include
// associated messages and folders the walk never reached.
Report Collect(const Store& store, bool withItems) {
    Report report;
    const Header& h = store.ndb().header();
    report.summary.format = FormatName(h);
    report.summary.encryption = EncryptionName(h.crypt);
    report.summary.pageSize = h.PageSize();
    report.summary.fileSize = store.ndb().FileSize();
    for (const auto& w : h.warnings) report.notes.push_back(w);
    // Store-level damage is filed under the message store's node id.
    if (store.Damage()) Fail(report.failures, SpecialNid::MessageStore, *store.Damage());
    if (store.Info().hasPassword)
        report.notes.push_back("the store carries a password (checksum " + Hex(store.Info().passwordCrc) +
                               "); it protects nothing and was not asked for");
    std::set<Nid> seen, listed;
    // Must run before the node scan: the scan reads `seen` and `listed`, which only the walk
    // fills.
    WalkFolder(store, SpecialNid::RootFolder, "", withItems, seen, listed, 0, report);
    // A message whose folder does not list it would be missed by an import:
    // name it, and any damaged part of the node index.
    std::vector<Error> errors;
    store.ndb().ForEachNode(
        [&](const NodeRef& ref) {
            const NidType type = TypeOfNid(ref.nid);
            if (type == NidType::NormalMessage || type == NidType::AssocMessage) ++report.summary.items;
            if (type == NidType::NormalFolder || type == NidType::SearchFolder) ++report.summary.folders;
            // Only messages whose parent folder the walk visited are checked here. Messages under
            // unreached folders are named below from UnreachableMessages.
            if (type == NidType::NormalMessage && seen.count(ref.parent) && !listed.count(ref.nid))
                report.failures.push_back(
                    {ref.nid, "message of folder " + Hex(ref.parent) + " is missing from its contents table"});
            return true;
        },
        &errors);
    // ... and the messages lost with their folder, when the damage took it.
    std::set<Nid> named;
    // Any node that already has a failure is not named a second time as unreachable.
    for (const Failure& f : report.failures) named.insert(f.nid);
    for (const Error& e : store.UnreachableMessages())
        if (!named.count(e.nid)) Fail(report.failures, e.nid, e);
    // Index errors are passed nid 0, so Fail uses the error's own nid when it has one and shows
    // 0x0 otherwise.
    for (const auto& e : errors) Fail(report.failures, 0, e);
    return report;
}

// Order: summary, notes, one line per folder (with its items when withItems is set), then every
// failure last. An empty container class prints as "-", and the hidden count appears only when
// nonzero.
void PrintText(const Report& r, bool withItems, std::ostream& out) {
    PrintSummaryText(r.summary, out);
    for (const auto& n : r.notes) out << "note: " << n << "\n";
    for (const auto& f : r.folders) {
        out << f.path << "  [" << (f.containerClass.empty() ? "-" : f.containerClass) << "]  " << f.count
            << (f.searchFolder ? " search results" : " items");
        if (f.associatedCount) out << ", " << f.associatedCount << " hidden";
        out << "\n";
        if (!withItems) continue;
        for (const auto& i : f.items) {
            out << "  " << Hex(i.nid) << "  " << i.messageClass << "  \"" << i.subject << "\"";
            if (!i.submitTime.empty()) out << "  submitted " << i.submitTime;
            if (!i.deliveryTime.empty()) out << "  delivered " << i.deliveryTime;
            out << "\n";
            for (const auto& rc : i.recipients)
                out << "      to(" << rc.type << "): " << rc.name << " <" << rc.email << ">\n";
            for (const auto& a : i.attachments)
                out << "      attachment: " << a.name << " (" << a.size << " bytes, method " << a.method << ")\n";
        }
    }
    for (const auto& e : r.failures) out << "FAILED node " << Hex(e.nid) << ": " << e.what << "\n";
}

// Builds one JSON object with header, notes, folders and failures. Node ids are hex strings. The
// hidden, searchFolder, submitTime and deliveryTime keys are present only when set. The items key
// appears only with withItems.
void PrintJson(const Report& r, bool withItems, std::ostream& out) {
    Json j;
    j["header"] = SummaryJson(r.summary);
    j["notes"] = r.notes;
    Json folders = Json::array();
    for (const auto& f : r.folders) {
        Json jf = {{"path", f.path}, {"containerClass", f.containerClass}, {"count", f.count}, {"nid", Hex(f.nid)}};
        if (f.associatedCount) jf["hidden"] = f.associatedCount;
        if (f.searchFolder) jf["searchFolder"] = true;
        if (withItems) {
            Json items = Json::array();
            for (const auto& i : f.items) {
                Json ji = {{"nid", Hex(i.nid)}, {"class", i.messageClass}, {"subject", i.subject}};
                if (!i.submitTime.empty()) ji["submitTime"] = i.submitTime;
                if (!i.deliveryTime.empty()) ji["deliveryTime"] = i.deliveryTime;
                Json rc = Json::array();
                for (const auto& x : i.recipients)
                    rc.push_back({{"name", x.name}, {"email", x.email}, {"type", x.type}});
                ji["recipients"] = rc;
                Json at = Json::array();
                for (const auto& a : i.attachments)
                    at.push_back({{"name", a.name}, {"size", a.size}, {"method", a.method}});
                ji["attachments"] = at;
                items.push_back(ji);
            }
            jf["items"] = items;
        }
        folders.push_back(jf);
    }
    j["folders"] = folders;
    Json fails = Json::array();
    for (const auto& e : r.failures) fails.push_back({{"nid", Hex(e.nid)}, {"error", e.what}});
    j["failures"] = fails;
    WriteJson(j, out);
}

// Picks the reader from the node's type: message, folder, the message store, or any other node,
// tried as a property context and then as a table. The `report` lambda either stores a JSON array
// in the slot it is given or prints a titled block. Property load errors gather in `errors` and
// are filed under `nid` at the end.
void PrintProps(const Store& store, uint32_t nid, bool json, std::ostream& out, std::vector<Failure>& failures) {
    Json j = {{"nid", Hex(nid)}};
    std::vector<Error> errors;
    auto report = [&](const std::string& title, const std::vector<PropValue>& props, Json& where) {
        if (json) where = PropsJson(store, props);
        else {
            out << title << "\n";
            PropsText(store, props, "  ", out);
        }
    };
    const NidType t = TypeOfNid(nid);
    if (t == NidType::NormalMessage || t == NidType::AssocMessage) {
        auto msg = store.OpenMessage(nid);
        // On an open failure the function returns at once. The failure stays in `failures` and
        // nothing is written to `out`.
        if (!msg) return Fail(failures, nid, msg.error());
        report("message " + Hex(nid), msg->Properties().All(PropertyContext::kDefaultLoadLimit, &errors),
               j["properties"]);
        auto rt = msg->RecipientTable();
        if (!rt) Fail(failures, nid, rt.error());
        else if (*rt)
            for (size_t r = 0; r < (*rt)->RowCount(); ++r) {
                auto row = (*rt)->Row(r);
                if (!row) Fail(failures, nid, row.error());
                else {
                    Json jr;
                    report("recipient " + std::to_string(r), *row, jr);
                    // push_back on a null JSON value turns it into an array. A message with no
                    // readable rows has no recipients key at all.
                    j["recipients"].push_back(jr);
                }
            }
        auto at = msg->AttachmentTable();
        if (!at) Fail(failures, nid, at.error());
        else if (*at)
            for (size_t r = 0; r < (*at)->RowCount(); ++r) {
                auto id = (*at)->RowId(r);
                // A failed RowId is wrapped as a failed Result so that one branch records both
                // kinds of error.
                auto a = id ? msg->OpenAttachment(*id) : Result<Attachment>(id.error());
                if (!a) Fail(failures, nid, a.error());
                else {
                    Json ja;
                    report("attachment " + Hex(*id), a->Properties().All(PropertyContext::kDefaultLoadLimit, &errors),
                           ja);
                    j["attachments"].push_back(ja);
                }
            }
    } else if (t == NidType::NormalFolder || t == NidType::SearchFolder) {
        auto f = store.OpenFolder(nid);
        if (!f) return Fail(failures, nid, f.error());
        report("folder " + Hex(nid), f->Properties().All(PropertyContext::kDefaultLoadLimit, &errors), j["properties"]);
    } else if (nid == SpecialNid::MessageStore) {
        report("message store", store.Properties().All(PropertyContext::kDefaultLoadLimit, &errors), j["properties"]);
    } else {
        auto node = store.ndb().OpenNode(nid);
        if (!node) return Fail(failures, nid, node.error());
        // A node that does not parse as a property context is tried next as a table context, and
        // its rows are printed one by one.
        auto pc = PropertyContext::Open(*node, store.DefaultCodePage());
        if (pc) {
            report("node " + Hex(nid), pc->All(PropertyContext::kDefaultLoadLimit, &errors), j["properties"]);
        } else {
            auto tc = TableContext::Open(*node, store.DefaultCodePage());
            if (!tc) return Fail(failures, nid, pc.error());
            for (size_t r = 0; r < tc->RowCount(); ++r) {
                auto row = tc->Row(r);
                if (!row) Fail(failures, nid, row.error());
                else {
                    Json jr;
                    report("row " + std::to_string(r), *row, jr);
                    j["rows"].push_back(jr);
                }
            }
        }
    }
    for (const auto& e : errors) Fail(failures, nid, e);
    if (json) {
        Json fails = Json::array();
        // Lists every entry of `failures`, including any the caller put there before this call.
        for (const auto& e : failures) fails.push_back({{"nid", Hex(e.nid)}, {"error", e.what}});
        j["failures"] = fails;
        WriteJson(j, out);
    } else {
        for (const auto& e : failures) out << "FAILED node " << Hex(e.nid) << ": " << e.what << "\n";
    }
}

// Accepts "0x"/"0X" plus 1 to 8 hex digits, or 1 to 10 decimal digits, with nothing else. Signs,
// spaces and a bare "0x" fail: "0x" alone is parsed as decimal and fails on 'x'. The digit caps
// keep the 64-bit accumulator from overflowing, and the final check rejects values above 32 bits,
// such as "4294967296".
std::optional<uint32_t> ParseNodeId(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string HelpText() {
    return "Usage: pstdump [OPTION]... FILE.pst\n"
           "Shows what a PST or OST file holds: a summary of its header (format, encryption,\n"
           "page size, file size, folder and item counts) and its folder tree with item\n"
           "counts. Every object that cannot be read is listed as FAILED with its node id.\n"
           "\n"
           "  --items          list every item of every folder: node id, class, subject,\n"
           "                   times (ISO 8601, UTC), recipients, attachments\n"
           "  --props ID       every property of one object: folder, item, attachment or\n"
           "                   any node; ID as --items shows it, in hex (0x200024) or decimal\n"
           "                   (2097188); 0x21 is the message store\n"
           "  --export ID      write item ID as item-ID.eml (the MIME text qvr-import would\n"
           "                   upload) and item-ID.msg (an Outlook message file)\n"
           "  -o BASE          with --export: write BASE.eml and BASE.msg instead;\n"
           "                   existing files are never overwritten\n"
           "  --json           JSON instead of text: typed values (numbers, booleans,\n"
           "                   strings, times as ISO 8601, base64 for binary data)\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  every object was read\n"
           "  1  some object could not be read (listed as FAILED)\n"
           "  2  bad arguments, a file that cannot be opened or written, or an ID that\n"
           "     names no object in the file\n";
}

// Arguments are read left to right. --help and --version return as soon as they are reached, but
// an earlier bad argument returns first. Checks that join several options run only after the loop,
// so their order on the command line does not matter.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Exporter& exporter) {
    Options opt;
    std::string file;
    auto usage = [&](const std::string& problem) {
        err << "pstdump: " << problem << "\nTry 'pstdump --help' for more information.\n";
        return kExitUsage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            out << HelpText();
            return kExitOk;
        } else if (a == "--version") {
            out << "pstdump " << TALVEX_VERSION << "\n";
            return kExitOk;
        } else if (a == "--items") {
            opt.items = true;
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "--props" || a == "--export") {
            if (!hasValue) return usage(a + " needs a node id such as 0x200024");
            // Consumes the next argument as the value. A repeated --props or --export keeps the
            // last id given.
            std::optional<uint32_t> id = ParseNodeId(args[++i]);
            if (!id) return usage(a + ": '" + args[i] + "' is not a node id (hex such as 0x200024, or decimal)");
            (a == "--props" ? opt.propsOf : opt.exportOf) = id;
        } else if (a == "-o") {
            if (!hasValue) return usage("-o needs a file name without extension");
            opt.exportBase = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (!file.empty()) {
            return usage("one file at a time: " + file + " and " + a);
        } else {
            file = a;
        }
    }
    // Argument checks come before Store::Open, so a usage error never touches the file.
    if (file.empty()) return usage("no PST file given");
    if (opt.propsOf && opt.exportOf) return usage("--props and --export go one at a time");
    if (!opt.exportBase.empty() && !opt.exportOf) return usage("-o goes with --export");
    if (opt.exportOf && !exporter) return usage("--export is not available in this program");
    auto store = Store::Open(file);
    if (!store) {
        err << "pstdump: " << file << ": " << store.error().ToString() << "\n";
        return kExitUsage;
    }
    // Checks that the id exists before doing any work, so a mistyped id exits with 2 instead of 1.
    // Only NotFound counts here. The message store is exempt because PrintProps reads it through
    // the store and not as a node. Other open errors go on and are reported as failures.
    if (std::optional<uint32_t> id = opt.propsOf ? opt.propsOf : opt.exportOf) {
        // An id that names nothing is the caller's mistake, not damage in the file.
        auto node = store->ndb().OpenNode(*id);
        if (!node && node.error().code == ErrorCode::NotFound && *id != SpecialNid::MessageStore) {
            err << "pstdump: " << file << " has no object with node id " << Hex(*id)
                << " (pstdump --items FILE lists the ids)\n";
            return kExitUsage;
        }
    }
    if (opt.exportOf) {
        // Without -o, an id of 0x200024 writes item-0x200024.eml and item-0x200024.msg.
        std::string base = opt.exportBase.empty() ? "item-" + Hex(*opt.exportOf) : opt.exportBase;
        std::string problem = exporter(file, *opt.exportOf, base);
        if (!problem.empty()) {
            err << "pstdump: " << problem << "\n";
            return kExitUsage;
        }
        out << "wrote " << base << ".eml and " << base << ".msg\n";
        return kExitOk;
    }
    if (opt.propsOf) {
        std::vector<Failure> failures;
        PrintProps(*store, *opt.propsOf, opt.json, out, failures);
        // Exit status 1 when PrintProps recorded any failure, even though output was written.
        return failures.empty() ? kExitOk : kExitSomeFailed;
    }
    Report r = Collect(*store, opt.items);
    if (opt.json) PrintJson(r, opt.items, out);
    else PrintText(r, opt.items, out);
    return r.failures.empty() ? kExitOk : kExitSomeFailed;
}

}  // namespace Talvex::PstDump
