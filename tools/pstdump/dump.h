// What pstdump shows: the folder tree of a PST with item counts, the items,
// or every property of one object; as text or JSON. Every object that cannot
// be read is listed with its node id and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pst/pst.h"

namespace Talvex::PstDump {

struct Options {
    bool items = false;
    bool json = false;
    std::optional<uint32_t> propsOf;  // --props ID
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
    std::vector<std::string> notes;  // e.g. password, header warnings
    std::vector<FolderInfo> folders;
    std::vector<Failure> failures;
};

// Walks the folder tree from the root folder; with `withItems` opens every
// message of every folder.
Report Collect(const Pst::Store& store, bool withItems);

// "2016-08-02T00:27:12Z"; empty for 0.
std::string FileTimeToIso(int64_t fileTime);
// A subject without its leading prefix marker (0x01 and a length char).
std::string CleanSubject(const std::string& subject);

void PrintText(const Report& r, bool withItems, std::ostream& out);
void PrintJson(const Report& r, bool withItems, std::ostream& out);
// Every property of object `nid`; failures are added to `failures`.
void PrintProps(const Pst::Store& store, uint32_t nid, bool json, std::ostream& out, std::vector<Failure>& failures);

// The whole program; returns the exit status (0 all read, 1 some object
// failed, 2 the file could not be opened or bad arguments).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace Talvex::PstDump
