/*
 * Helpers the occurrence tests share. MessagesOfFolders walks a PST's folder tree with the Pst
 * reader and collects the node ids of messages in folders with the given display names.
 * WriteRequests reopens the same file through the MAPI-style store, turns each of those ids into
 * an entry id, converts the item and writes the request built from it to one XML file per id.
 * RunOracle then runs the Python oracle over those files. The ids from the first step are only
 * meaningful for the file they came from, so both calls need the same path; failures are gathered
 * as text lines rather than ending the run.
 */
#include "request_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "calendar/convert/conversion.h"
#include "calendar/request_builder.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"

namespace Talvex::Mail {

namespace M = Platform::Mapi;

namespace {

// Searches depth-first. A folder whose display name is in `names` contributes its messages, and
// its subfolders are searched whatever its name, so a matching folder nested under another
// matching one adds both sets. A folder that cannot be opened is skipped with its whole subtree,
// and a failed message or subfolder listing counts as empty.
void CollectMessages(Pst::Store& store, Pst::Nid folderNid, const std::vector<std::string>& names,
                     std::vector<Pst::Nid>& out) {
    auto folder = store.OpenFolder(folderNid);
    if (!folder.ok()) return;
    if (std::find(names.begin(), names.end(), folder->DisplayName()) != names.end()) {
        auto ids = folder->MessageIds();
        for (Pst::Nid m : ids.ok() ? *ids : std::vector<Pst::Nid>{}) out.push_back(m);
    }
    auto children = folder->SubfolderIds();
    for (Pst::Nid child : children.ok() ? *children : std::vector<Pst::Nid>{})
        CollectMessages(store, child, names, out);
}

}  // namespace

std::vector<Pst::Nid> MessagesOfFolders(const std::string& path, const std::vector<std::string>& names) {
    std::vector<Pst::Nid> out;
    auto store = Pst::Store::Open(path);
    if (!store.ok()) return out;
    // Starts from the children of the IPM subtree rather than the subtree itself, so the subtree's
    // own name is never matched; a file that cannot be opened gives an empty list.
    auto folders = store->IpmSubtree()->SubfolderIds();
    for (Pst::Nid nid : folders.ok() ? *folders : std::vector<Pst::Nid>{}) CollectMessages(*store, nid, names, out);
    return out;
}

std::vector<std::string> WriteRequests(const std::string& path, const std::vector<Pst::Nid>& nids,
                                       const std::filesystem::path& dir) {
    std::shared_ptr<M::MsgStore> store;
    // This store is separate from the Pst::Store above. MakePstEntryId combines its record key
    // with a node id into the entry id that OpenEntry takes, so without the key no item can be
    // addressed and the whole file is reported as one problem.
    if (M::OpenPstStore(path, store) != M::S_OK) return {path + ": cannot be opened"};
    std::vector<M::PropValue> keys;
    store->GetProps({M::PR_RECORD_KEY}, 0, keys);
    if (keys.empty() || keys[0].IsError()) return {path + ": no record key"};
    std::vector<std::string> problems;
    for (Pst::Nid nid : nids) {
        const std::string name = path + " item " + std::to_string(nid);
        uint32_t type = 0;
        std::shared_ptr<M::Unknown> object;
        if (store->OpenEntry(M::MakePstEntryId(keys[0].s, nid), 0, type, object) != M::S_OK) {
            problems.push_back(name + ": cannot be opened");
            continue;
        }
        MAPI::MapiMessage message;
        message.Initialize(std::dynamic_pointer_cast<M::Message>(object));
        // A fresh context and report for each item, so nothing from one conversion carries into
        // the next.
        ConversionContext context("me@example.org", true, {}, nullptr);
        CalendarItem item;
        ConversionReport report;
        // Tasks and appointments go through different converters and request kinds. A non-zero
        // return drops the item, while problems listed in the report are recorded and the request
        // is still built and written.
        const bool task = message.IsTask();
        if ((task ? OOMTaskToTalvexAppt(message, item, context, report)
                  : OOMApptToTalvexAppt(message, item, context, report)) != 0) {
            problems.push_back(name + ": not converted");
            continue;
        }
        for (const std::string& problem : report.problems)
            problems.push_back(name + " (" + message.Subject().value_or("") + "): " + problem);
        BuiltRequest built = BuildCalendarRequest(item, task ? kKindTask : kKindAppointment);
        if (!built.request) {
            problems.push_back(name + ": no request built");
            continue;
        }
        // The file is named by node id, so a second run into the same directory overwrites it. The
        // stream is a temporary, closed at the end of the statement.
        std::ofstream(dir / (std::to_string(nid) + ".xml")) << built.request->Serialize();
    }
    return problems;
}

// The oracle's standard output and standard error both go to oracle.txt in `scratch`, and the file
// is read back whole. `status` is the raw std::system result, so 0 means the command succeeded.
std::string RunOracle(const std::string& arguments, const std::filesystem::path& scratch, int& status) {
    const std::filesystem::path output = scratch / "oracle.txt";
    const std::string command = "python3 " TALVEX_SOURCE_DIR "/tests/calendar_convert/occurrence_oracle.py " +
                                arguments + " > " + output.string() + " 2>&1";
    status = std::system(command.c_str());
    std::ifstream in(output);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace Talvex::Mail
