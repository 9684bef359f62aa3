// Shared pieces of the store-access tests: a private configuration
// directory (profiles and settings), a store opened through a profile and
// logon as the import does, a progress sink and an item handler that record
// what they are given, and builders for in-memory messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/import_progress.h"
#include "platform/mapi/memory_store.h"
#include "store/folder_walk.h"
#include "store/store.h"
#include "tests/support/recording_progress.h"

namespace Talvex::MAPI::Testing {

namespace PM = Platform::Mapi;

// XDG_CONFIG_HOME, TALVEX_REGISTRY and the log directory point into a fresh
// temporary directory for the life of the object.
class TempConfig {
public:
    TempConfig();
    ~TempConfig();
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// Profile, logon and default store over a PST path or an in-memory store.
struct OpenedStore {
    Session session;
    Store store;
};
std::unique_ptr<OpenedStore> OpenThroughProfile(const std::string& pstPath);
std::unique_ptr<OpenedStore> OpenThroughProfile(std::shared_ptr<PM::MemoryStore> backend);
// Opens item `nid` of `backend` by its entry ID through the session, as the
// scan does.
std::shared_ptr<PM::Message> OpenItem(OpenedStore& opened, const PM::MemoryStore& backend, PM::Nid nid);

using TestSupport::RecordingProgress;

// Records "Begin <path>", "End <path>", "<Operation> <subject>" lines.
class RecordingHandler : public IItemHandler {
public:
    bool BeginFolder(const MapiFolder& folder, const MapiFolder* parent) override;
    void EndFolder(const MapiFolder& folder) override { calls.push_back("End " + folder.Path()); }
    void OnMail(MapiMessage& m, const MapiFolder&) override { Item("Mail", m); }
    void OnContact(MapiMessage& m, const MapiFolder&) override { Item("Contact", m); }
    void OnNewAppointmentOrTask(MapiMessage& m, const MapiFolder&) override { Item("Appointment", m); }
    void OnMeetingRequest(MapiMessage& m, const MapiFolder&) override { Item("Meeting", m); }
    void OnOtherItem(MapiMessage& m, const MapiFolder&) override { Item("Other", m); }

    std::vector<MapiFolder> folders;  // every folder entered, in order
    std::vector<std::string> calls;
    std::vector<std::string> items;  // only the item lines
    std::string skipFolder;          // BeginFolder answers false for this path

private:
    void Item(const char* op, MapiMessage& m);
};

// A message of a class with a subject and optional times (0 = absent).
PM::MessageData MakeItem(const std::string& cls, const std::string& subject, int64_t submit = 0, int64_t delivery = 0);

// Writes `text` to a file; returns its path.
std::string WriteFile(const std::string& path, const std::string& text);

}  // namespace Talvex::MAPI::Testing
