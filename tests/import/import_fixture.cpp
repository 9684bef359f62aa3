/*
 * Gives each import test a private scratch directory for its config, registry file and logs, a log
 * capture, the process-wide ImportParams aimed at a loopback simulator, and a MemoryStore with the
 * standard folders. AddMail fills that store and maps each mail's date to its subject, so
 * SubjectsIn and MessageOf can match simulator messages back to subjects. RunImport registers the
 * store under a virtual path and imports through a temporary profile for it. TearDown stops the
 * simulator, unregisters the store and clears ImportParams.
 */
#include "import_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/catalog.h"
#include "core/log.h"
#include "import/mapi_message_importer.h"
#include "platform/mapi/profiles.h"
#include "store/store.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::Testing {

void ImportTest::SetUp() {
    const std::string config = scratch_.Path() + "/config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(scratch_.Path() + "/logs");
    // Both variables point into the scratch directory, and TALVEX_REGISTRY names the file that
    // WriteSettings writes.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("TALVEX_REGISTRY", (scratch_.Path() + "/registry.reg").c_str(), 1);
    log_ = std::make_unique<LogCapture>();
    MessageCatalog::LoadLanguage(0);

    // ImportParams is process-wide, so values left by an earlier test are cleared before this one
    // fills it in.
    ClearImportParams();
    ImportParams& p = GetImportParams();
    p.logDirectory = scratch_.Path() + "/logs";
    p.serverHost = "127.0.0.1";
    p.authAccount = kAccount;
    p.targetAccount = kAccount;
    p.password = "secret";
    // The virtual path is named after the test, so each test gets its own PST base name.
    pstPath_ = "/virtual/" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pst";
    p.pstPath = pstPath_;
    p.pstBaseName = PstBaseName(pstPath_);
    p.progress = &progress_;
    // A cancel left set by an earlier test would end this test's walk at once.
    CancelRequested() = false;

    store_ = std::make_shared<PM::MemoryStore>("Personal Folders");
    // AddStandardFolders returns the inbox, which tests use as the default target folder.
    inbox_ = store_->AddStandardFolders();
}

void ImportTest::TearDown() {
    // The captured log is printed only when the test failed and IMPORT_TEST_LOG is set.
    if (HasFailure() && getenv("IMPORT_TEST_LOG"))
        for (const std::string& line : log_->Lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    if (sim_) sim_->Stop();
    // This undoes the registration made by RunImport.
    PM::UnregisterStoreForPath(pstPath_);
    ClearImportParams();
    log_.reset();
}

// A running simulator is stopped and replaced. For example, extraMembers `"maxTags": 1` gives the
// config {"accounts": [...], "maxTags": 1}.
void ImportTest::StartSim(const std::string& extraMembers, int port) {
    if (sim_) sim_->Stop();
    std::string json = R"({"accounts": [{"name": "user@example.com", "password": "secret"}])";
    if (!extraMembers.empty()) json += ", " + extraMembers;
    json += "}";
    Sim::SimConfig config = Sim::ParseConfigText(json);
    config.port = port;
    sim_ = std::make_unique<Sim::SimServer>(config);
    sim_->Start();
    // The real port is read back after Start, so ImportParams follows a simulator that was
    // restarted on a new port.
    GetImportParams().serverPort = sim_->Port();
}

void ImportTest::WriteSettings(const std::string& values) {
    // The file is overwritten on each call, with every value line under the one key header.
    std::ofstream(scratch_.Path() + "/registry.reg") << "[HKEY_CURRENT_USER\\Software\\Talvex]\n" << values << "\n";
}

PM::Nid ImportTest::AddMail(PM::Nid folder, const MailSpec& mail) {
    PM::MessageData m;
    // Without an explicit time, each mail is 10000000 ticks (one second) after the one before,
    // starting from nextTime_, which keeps dates distinct.
    const int64_t time = mail.time ? mail.time : (nextTime_ += 10000000);
    SetProp(m.props, PM::Text(PM::PR_MESSAGE_CLASS_W, mail.messageClass));
    if (mail.storedSize) SetProp(m.props, PM::Int(PM::PR_MESSAGE_SIZE, mail.storedSize));
    SetProp(m.props, PM::Text(PM::PR_SUBJECT_W, mail.subject));
    SetProp(m.props, PM::Int(PM::PR_CLIENT_SUBMIT_TIME, time));
    SetProp(m.props, PM::Int(PM::PR_MESSAGE_DELIVERY_TIME, time));
    SetProp(m.props, PM::Int(PM::PR_CREATION_TIME, time));
    SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, mail.flags));
    if (mail.lastVerb) SetProp(m.props, PM::Int(PM::PR_LAST_VERB_EXECUTED, mail.lastVerb));
    if (mail.flagStatus) SetProp(m.props, PM::Int(PM::PR_FLAG_STATUS, mail.flagStatus));
    SetProp(m.props, PM::Text(PM::PR_BODY_W, mail.body.empty() ? mail.subject + " body" : mail.body));
    // Mails with the same subject and no explicit key get the same search key.
    SetProp(m.props, PM::Binary(PM::PR_SEARCH_KEY, mail.searchKey.empty() ? "key-" + mail.subject : mail.searchKey));
    SetProp(m.props, PM::Text(PM::PR_SENDER_NAME_W, "Sender"));
    SetProp(m.props, PM::Text(PM::PR_SENDER_EMAIL_ADDRESS_W, "sender@example.org"));
    SetProp(m.props, PM::Text(PM::PR_SENDER_ADDRTYPE_W, "SMTP"));
    if (!mail.categories.empty()) {
        const uint32_t keywords = store_->AddNamedProperty({PM::PS_PUBLIC_STRINGS, PM::MNID_STRING, 0, "Keywords"});
        SetProp(m.props, PM::PropValue::MultiString(PM::PROP_TAG(PM::PT_MV_UNICODE, keywords), mail.categories));
    }
    // fill runs last, so it can overwrite any property set above.
    if (mail.fill) mail.fill(m);
    // This converts a FILETIME (100 ns ticks since 1601) to Unix milliseconds, the form of the
    // simulator's "date". For example, (130000000010000000 − 116444736000000000) / 10000 =
    // 1355526401000. Two mails with the same time share one entry.
    subjectByDateMs_[(time - 116444736000000000LL) / 10000] = mail.subject;
    return store_->AddMessage(folder, std::move(m));
}

void ImportTest::RunImport() {
    ImportParams& p = GetImportParams();
    // The store is registered before the profile is created, so the profile for this path opens
    // the in-memory store. ASSERT_TRUE in this void helper returns only from RunImport.
    PM::RegisterStoreForPath(pstPath_, store_);
    ASSERT_TRUE(MAPI::CreatePstProfile(pstPath_, true, p.outlookVersion, p.tempProfileName));
    p.profileName = p.tempProfileName;
    // An unset batchClock_ leaves the importer's own clock in place.
    ImportThroughProfile(p, batchClock_);
}

void ImportTest::ImportThroughProfile(ImportParams& p, const std::function<double()>& batchClock) {
    MAPI::Session session;
    session.Logon(p.profileName);
    MAPI::Store store;
    session.OpenDefaultStore(store);
    // The importer is given the host and port that ChooseImportServer returns, not serverHost and
    // serverPort taken directly.
    const ImportServer server = ChooseImportServer(p);
    MapiMessageImporter importer(store, p, session, p.targetAccount, server.host, server.port);
    if (batchClock) importer.SetBatchClock(batchClock);
    importer.Import();
}

// Each call takes a new snapshot of the simulator state, so callers keep it in a local variable
// while looping.
nlohmann::json ImportTest::Account() const { return sim_->State()["accounts"][kAccount]; }

std::vector<std::string> ImportTest::SubjectsIn(int64_t folderId) const {
    std::vector<std::string> subjects;
    const nlohmann::json account = Account();
    for (const auto& m : account["messages"]) {
        if (m["folder"].get<int64_t>() != folderId) continue;
        auto it = subjectByDateMs_.find(m["date"].get<int64_t>());
        // A message whose date AddMail did not record shows as "?". Sorting lets tests compare
        // subjects without depending on arrival order.
        subjects.push_back(it == subjectByDateMs_.end() ? "?" : it->second);
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

nlohmann::json ImportTest::MessageOf(const std::string& subject) const {
    const nlohmann::json account = Account();
    for (const auto& m : account["messages"]) {
        auto it = subjectByDateMs_.find(m["date"].get<int64_t>());
        if (it != subjectByDateMs_.end() && it->second == subject) return m;
    }
    // Only the first message whose date maps to the subject is returned.
    return nullptr;
}

int64_t ImportTest::FolderIdByName(const std::string& name, int64_t parent) const {
    const nlohmann::json account = Account();
    for (const auto& f : account["folders"])
        if (f["name"] == name && f["parent"].get<int64_t>() == parent) return f["id"].get<int64_t>();
    return -1;
}

std::vector<std::string> ImportTest::Files(const std::string& suffix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(GetImportParams().logDirectory)) {
        const std::string name = entry.path().filename().string();
        // Only files whose names end in the suffix are kept. The result is sorted so tests are not
        // affected by directory order.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace Talvex::Testing
