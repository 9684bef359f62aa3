// An import against the simulator, in-process: a PST built in memory (stood
// in for a file path through a profile), talvex-sim on a loopback port, the
// process-wide ImportParams pointed at both, and a progress sink that keeps
// what it was told.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "core/import_progress.h"
#include "platform/mapi/memory_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_progress.h"
#include "tools/talvex-sim/sim_server.h"

namespace Talvex::Testing {

namespace PM = Platform::Mapi;

struct MailSpec {
    std::string subject;
    int64_t time = 0;      // FILETIME of submit and delivery; 0 = the next of a series
    uint32_t flags = 0x1;  // MSGFLAG_READ
    int lastVerb = 0;
    int flagStatus = 0;
    std::vector<std::string> categories = {};
    std::string body = {};
    std::string searchKey = {};  // "key-" + subject when empty
    std::string messageClass = "IPM.Note";
    uint32_t storedSize = 0;  // PR_MESSAGE_SIZE when not 0
    // Sets further properties (contact fields, attachments) last.
    std::function<void(PM::MessageData&)> fill = {};
};

class ImportTest : public testing::Test {
protected:
    static constexpr const char* kAccount = "user@example.com";

    void SetUp() override;
    void TearDown() override;

    // Starts the simulator; `extraMembers` are added to its configuration
    // (e.g. "\"faults\": {...}").
    // `port` 0 picks a free one; a run against the same port finds the same
    // progress log.
    void StartSim(const std::string& extraMembers = "", int port = 0);
    // Writes the settings file (".reg" lines below [HKEY_CURRENT_USER\Software\Talvex]).
    void WriteSettings(const std::string& values);

    PM::Nid AddMail(PM::Nid folder, const MailSpec& mail);
    PM::Nid Folder(const std::string& name) const { return store_->FolderNamed(name); }

    // One attempt of the import as the worker makes it. Throws what Import throws.
    void RunImport();
    // The same for the profile of params.profileName.
    static void ImportThroughProfile(ImportParams& params, const std::function<double()>& batchClock = {});

    nlohmann::json Account() const;
    // Subjects of the messages the sim stores in a folder id (known by
    // their dates, which AddMail keeps distinct), sorted.
    std::vector<std::string> SubjectsIn(int64_t folderId) const;
    // The stored message of a subject (null json when absent).
    nlohmann::json MessageOf(const std::string& subject) const;
    int64_t FolderIdByName(const std::string& name, int64_t parent) const;
    std::vector<std::string> Files(const std::string& suffix) const;

    TestSupport::TempDir scratch_;
    std::unique_ptr<LogCapture> log_;
    std::shared_ptr<PM::MemoryStore> store_;
    PM::Nid inbox_ = 0;
    std::unique_ptr<Sim::SimServer> sim_;
    TestSupport::RecordingProgress progress_;
    std::string pstPath_;
    std::function<double()> batchClock_;  // the adder's clock when set
    std::map<int64_t, std::string> subjectByDateMs_;
    int64_t nextTime_ = 130000000000000000;
};

}  // namespace Talvex::Testing
