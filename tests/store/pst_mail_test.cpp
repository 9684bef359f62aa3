// Every mail of every shared PST converts to MIME that Python's email
// package reads without defects, showing the subject, sender, recipients,
// bodies and attachment bytes the store holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "mapi/folder_walk.h"
#include "tests/store/mime_check.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Testing;

class ExportingHandler : public RecordingHandler {
public:
    ExportingHandler(std::string dir, std::string prefix, Session& s) : dir_(std::move(dir)), prefix_(std::move(prefix)), session_(s) {}
    void OnMail(MapiMessage& m, const MapiFolder&) override { Export(m); }
    void OnMeetingRequest(MapiMessage& m, const MapiFolder&) override { Export(m); }
    int exported = 0;

private:
    void Export(MapiMessage& m) { WriteConverted(dir_, prefix_ + "-" + std::to_string(++exported), m, session_); }
    std::string dir_, prefix_;
    Session& session_;
};

TEST(SharedPstMail, EveryMailConvertsToMimeThatPythonReadsAsTheStoreHoldsIt) {
    TempConfig config;
    ClearImportParams();
    GetImportParams().logDirectory = config.Dir() + "/log";
    GetImportParams().adLookupOff = true;  // Exchange addresses: no directory here
    GetImportParams().errorThreshold = 0;
    std::string out = config.Dir() + "/eml";
    std::filesystem::create_directories(out);
    int total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TALVEX_TESTDATA_DIR "/pst")) {
        if (entry.path().extension() != ".pst") continue;
        SCOPED_TRACE(entry.path().string());
        if (entry.path().filename() == "bulk-added.pst") {
            // A file damaged in its header: the store cannot be opened, which
            // the worker reports; nothing of it is read.
            try {
                OpenThroughProfile(entry.path().string());
                ADD_FAILURE() << "damaged file opened";
            } catch (const HRException& e) {
                EXPECT_EQ(e.Result(), Platform::Mapi::MAPI_E_CORRUPT_DATA);
            }
            continue;
        }
        try {
            auto opened = OpenThroughProfile(entry.path().string());
            MapiFolder root;
            opened->store.GetRootFolder(root);
            ExportingHandler handler(out, entry.path().stem().string(), opened->session);
            MailboxScanner scanner;
            scanner.ScanFolder(0, opened->session, opened->store, root, nullptr, handler);
            EXPECT_EQ(scanner.ErrorCount(), 0);
            total += handler.exported;
        } catch (const HRException& e) {
            ADD_FAILURE() << std::hex << e.Result() << " at " << e.File() << ":" << std::dec << e.Line();
        }
    }
    EXPECT_GT(total, 10);
    std::string report;
    EXPECT_EQ(RunMimeCheck(out, report), 0) << report;
    std::cout << report.substr(report.rfind('\n', report.size() - 2) + 1);
}

}  // namespace
}  // namespace Talvex::MAPI
