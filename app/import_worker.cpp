#include "app/import_worker.h"

#include <optional>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "import/import_statistics.h"
#include "import/mapi_message_importer.h"
#include "platform/mapi/pst_store.h"
#include "store/folder_walk.h"
#include "store/store.h"

namespace Talvex::App {
namespace {

namespace PM = Platform::Mapi;

constexpr int kMaxAttempts = 4;
constexpr int32_t kAccessDenied = 6;

std::string Location(const MAPI::HRException& e) { return Format("%s:%d", e.File(), e.Line()); }

// The attempts of step 4: until one succeeds, the walk's threshold is met or four failed.
void RunAttempts(ImportParams& params, MAPI::Session& session, MAPI::Store& store,
                 std::vector<ImportStatistics>* runs) {
    IImportProgress& progress = *params.progress;
    for (int attempts = 0;;) {
        if (attempts >= kMaxAttempts) {
            LogMessage("Too many items failed, exiting");
            LogOverallStatistics(params);
            return;
        }
        if (attempts == 0) {
            LogMessage("Work arrived...%s %s", params.pstPath, params.targetAccount);
            progress.Start(params.targetAccount);
        }
        // This attempt's counters, not those of an earlier PST, if it fails before counting.
        params.statistics.reset();
        progress.ResetLosses();
        bool imported = false;
        try {
            const ImportServer server = ChooseImportServer(params);
            MapiMessageImporter importer(store, params, session, params.targetAccount, server.host, server.port);
            importer.Import();
            imported = true;
        } catch (const Rpc::RpcException& e) {
            LogMessage("RPC Error: %s", e.Text());
            progress.ReportError(MessageCatalog::Text("ERR_RPC"), e.Text(true));
            ++attempts;
        } catch (const TalvexException& e) {
            LogMessage("Error while importing PST %s: %s %s", params.pstPath, e.Code(), e.Message());
            progress.ReportError("%s", e.Message());
            // The walk's threshold ends the attempts at once; the adder's counts as one.
            attempts = e.Code() == kWalkThresholdCode ? kMaxAttempts : attempts + 1;
        } catch (const MAPI::HRException& e) {
            LogMessage("COM Exception: %x at %hs", static_cast<uint32_t>(e.Result()), Location(e));
            if (e.Result() == kAccessDenied) progress.ReportError(MessageCatalog::Text("ERR_ACCESS_DENIED"));
            else
                progress.ReportError(MessageCatalog::Text("ERR_COM_EXCEPTION"), static_cast<uint32_t>(e.Result()),
                                     Location(e));
            ++attempts;
        } catch (...) {
            LogFailure("Unknown exception occured, leaving the Migration process.");
            progress.ReportError(MessageCatalog::Text("ERR_UNKNOWN_APP_EXCEPTION"));
            params.ignorePreviouslyImported = true;
            throw;
        }
        if (params.statistics) {
            params.statistics->itemsLost = progress.LostItems();
            params.statistics->attachmentsLost = progress.LostAttachments();
        }
        if (runs && params.statistics) runs->push_back(*params.statistics);
        if (imported) return;
        // A retry skips what the failed attempt already imported.
        params.ignorePreviouslyImported = true;
    }
}

// Whether the store opened is the PST params.pstPath names; otherwise the
// PST is reported as not imported, with what differs.
bool OpenedTheRightPst(ImportParams& params, const MAPI::Store& store) {
    std::string problem;
    if (store.IsStoreOf(params.pstPath, problem)) return true;
    // Importing another file's items into this mailbox would pass for success.
    const std::string text = Format("%s was not imported: %s", params.pstPath, problem);
    LogMessage("%s", text);
    params.progress->ReportError("%s", text);
    return false;
}

}  // namespace

int ImportWorker(ImportParams& params, std::vector<ImportStatistics>* runs) {
    LogMessage("Worker thread started");
    IImportProgress& progress = *params.progress;
    MAPI::Session session;
    {
        MAPI::Store store;
        bool loggedOn = false;
        try {
            session.Logon(params.profileName);
            loggedOn = true;
        } catch (const MAPI::LogonException&) {
            progress.ReportError(MessageCatalog::Text("ERR_LOGON_PROFILE"));
            LogMessage("Unable to Logon to the profile ");
        }
        bool haveStore = false;
        if (loggedOn) {
            try {
                session.OpenDefaultStore(store);
                haveStore = OpenedTheRightPst(params, store);
            } catch (const MAPI::HRException& e) {
                LogMessage("Unable to open default msg store: %d at %hs", e.Result(), Location(e));
                // The reader's own words say what is wrong with the file; the code alone says nothing.
                const std::string why = params.pstPath.empty() ? std::string() : PM::PstOpenError(params.pstPath);
                if (why.empty())
                    progress.ReportError(MessageCatalog::Text("ERR_DEFAULT_MSGSTORE"),
                                         static_cast<uint32_t>(e.Result()));
                else progress.ReportError(MessageCatalog::Text("ERR_PST_UNREADABLE"), params.pstPath, why);
            }
        }
        // A store whose top folder cannot be found holds nothing to import,
        // however often it is tried: say why, in the reader's words, once.
        if (haveStore) {
            std::optional<std::string> failure;
            try {
                MAPI::MapiFolder root;
                store.GetRootFolder(root);
            } catch (const MAPI::HRException& e) {
                failure = Format("%x at %s", static_cast<uint32_t>(e.Result()), Location(e));
            } catch (const TalvexException& e) {
                failure = e.Message();
            }
            if (failure) {
                LogMessage("The top folder of the store cannot be opened: %s", *failure);
                const std::string why = PM::PstOpenError(params.pstPath);
                progress.ReportError(MessageCatalog::Text("ERR_PST_UNREADABLE"), params.pstPath,
                                     why.empty() ? *failure : why);
                haveStore = false;
            }
        }
        if (haveStore) RunAttempts(params, session, store, runs);
    }  // the store is released here
    if (!params.tempProfileName.empty() && params.tempProfileName == params.profileName) {
        MAPI::DeleteProfile(params.profileName);
        // No reference counting here: the administration object is gone once deleted.
        LogMessage("IPROFADMIN RefCount: %u", 0u);
    }
    LogMessage("Worker thread exiting");
    progress.Finish();
    session.Logoff();
    return 0;
}

}  // namespace Talvex::App
