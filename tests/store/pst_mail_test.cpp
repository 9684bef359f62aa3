// Every mail of every shared PST converts to MIME that Python's email
// package reads without defects, showing the subject, sender, recipients,
// bodies and attachment bytes the store holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "store/folder_walk.h"
#include "tests/store/mime_check.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Testing;

class ExportingHandler : public RecordingHandler {
public:
    ExportingHandler(std::string dir, std::string prefix, Session& s)
        : dir_(std::move(dir)), prefix_(std::move(prefix)), session_(s) {}
    void OnMail(MapiMessage& m, const MapiFolder&) override { Export(m); }
    void OnMeetingRequest(MapiMessage& m, const MapiFolder&) override { Export(m); }
    int exported = 0;

private:
    void Export(MapiMessage& m) { WriteConverted(dir_, prefix_ + "-" + std::to_string(++exported), m, session_); }
    std::string dir_, prefix_;
    Session& session_;
};

// Converts every mail of the shared files once for the tests below.
class SharedPstMail : public testing::Test {
protected:
    static void SetUpTestSuite() {
        config = new TempConfig;
        ClearImportParams();
        GetImportParams().logDirectory = config->Dir() + "/log";
        GetImportParams().adLookupOff = true;  // Exchange addresses: no directory here
        GetImportParams().errorThreshold = 0;
        out = config->Dir() + "/eml";
        std::filesystem::create_directories(out);
        for (const auto& entry : std::filesystem::directory_iterator(TALVEX_TESTDATA_DIR "/pst")) {
            if (entry.path().extension() != ".pst") continue;
            const std::string name = entry.path().filename().string();
            try {
                auto opened = OpenThroughProfile(entry.path().string());
                MapiFolder root;
                opened->store.GetRootFolder(root);
                ExportingHandler handler(out, entry.path().stem().string(), opened->session);
                MailboxScanner scanner(GetImportParams());
                scanner.ScanFolder(0, opened->session, opened->store, root, nullptr, handler);
                errors[name] = scanner.ErrorCount();
                total += handler.exported;
            } catch (const HRException& e) {
                openFailures[name] = e.Result();
            }
        }
    }
    static void TearDownTestSuite() { delete config; }

    static TempConfig* config;
    static std::string out;
    static int total;
    static std::map<std::string, int> errors;
    static std::map<std::string, Platform::Mapi::HRESULT> openFailures;
};
TempConfig* SharedPstMail::config = nullptr;
std::string SharedPstMail::out;
int SharedPstMail::total = 0;
std::map<std::string, int> SharedPstMail::errors;
std::map<std::string, Platform::Mapi::HRESULT> SharedPstMail::openFailures;

TEST_F(SharedPstMail, EveryFileIsWalkedWithoutItemErrors) {
    // bulk-added.pst is damaged in its header: the store cannot be opened,
    // which the worker reports; every other file opens.
    EXPECT_EQ(
        openFailures,
        (std::map<std::string, Platform::Mapi::HRESULT>{{"bulk-added.pst", Platform::Mapi::MAPI_E_CORRUPT_DATA}}));
    for (const auto& [name, count] : errors) EXPECT_EQ(count, 0) << name;
    EXPECT_GT(total, 40);
}

TEST_F(SharedPstMail, HeadersBodiesAndEmbeddedMessagesReadAsTheStoreHoldsThem) {
    std::string report;
    EXPECT_EQ(RunMimeCheck(out, report, "text"), 0) << report;
    std::cout << report;
}

TEST_F(SharedPstMail, FileAttachmentsCarryTheStoredBytes) {
    std::string report;
    EXPECT_EQ(RunMimeCheck(out, report, "all"), 0) << report;
}

}  // namespace
}  // namespace Talvex::MAPI
