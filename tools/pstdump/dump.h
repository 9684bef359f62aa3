// What pstdump shows: a summary of the file's header, the folder tree of a
// PST with item counts, the items, or every property of one object; as text
// or JSON. Every object that cannot be read is listed with its node id and
// the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pst/pst.h"
#include "tools/pstdump/values.h"

namespace Talvex::PstDump {

// Exit statuses, as --help and the manual page give them.
enum ExitStatus : int {
    kExitOk = 0,          // every object read
    kExitSomeFailed = 1,  // some object could not be read (listed as FAILED)
    kExitUsage = 2,       // bad arguments, a file that cannot be opened, an id that names no object
};

struct Options {
    bool items = false;
    bool json = false;
    std::optional<uint32_t> propsOf;   // --props ID
    std::optional<uint32_t> exportOf;  // --export ID
    std::string exportBase;            // -o BASE
};

// What the file header and the node index say about the file as a whole.
struct Summary {
    std::string format;      // "Unicode PST", "ANSI PST", "Unicode OST with 4 KiB pages", ...
    std::string encryption;  // "none", "compressible", "high"
    size_t pageSize = 0;
    uint64_t fileSize = 0;
    size_t folders = 0;  // folder objects in the node index
    size_t items = 0;    // message objects in the node index (hidden ones included)
};

struct Failure {
    uint32_t nid = 0;
    std::string what;
};

struct Recipient {
    std::string name, email;
    int64_t type = 0;
};

struct AttachmentInfo {
    std::string name;
    int64_t size = 0;
    int64_t method = 0;
};

struct Item {
    uint32_t nid = 0;
    std::string messageClass, subject, submitTime, deliveryTime;
    std::vector<Recipient> recipients;
    std::vector<AttachmentInfo> attachments;
};

struct FolderInfo {
    uint32_t nid = 0;
    std::string path, containerClass;
    size_t count = 0;  // rows of the contents table
    size_t associatedCount = 0;
    bool searchFolder = false;  // count = PidTagContentCount; results not listed
    std::vector<Item> items;
};

struct Report {
    Summary summary;
    std::vector<std::string> notes;  // e.g. password, header warnings
    std::vector<FolderInfo> folders;
    std::vector<Failure> failures;
};

// Walks the folder tree from the root folder; with `withItems` opens every
// message of every folder.
Report Collect(const Pst::Store& store, bool withItems);

// A subject without its leading prefix marker (0x01 and a length char).
std::string CleanSubject(const std::string& subject);

void PrintText(const Report& r, bool withItems, std::ostream& out);
void PrintJson(const Report& r, bool withItems, std::ostream& out);
// Every property of object `nid`; failures are added to `failures`.
void PrintProps(const Pst::Store& store, uint32_t nid, bool json, std::ostream& out, std::vector<Failure>& failures);

// Writes item `nid` of the PST at `path` as `base`.eml and `base`.msg; returns
// "" or what went wrong. Lives apart from the reader's tools because it runs
// the importer's own conversion.
using Exporter = std::function<std::string(const std::string& path, uint32_t nid, const std::string& base)>;

// "0x200024" or "2097188": a node id as the listings show it; nothing for
// any other text (no octal, no trailing characters, nothing above 32 bits).
std::optional<uint32_t> ParseNodeId(const std::string& text);

// The help text (what --help prints).
std::string HelpText();

// The whole program; returns an ExitStatus. Without an exporter, --export
// is refused.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Exporter& exporter = nullptr);

}  // namespace Talvex::PstDump
