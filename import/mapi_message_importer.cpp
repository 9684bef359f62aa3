/*
 * Drives one import attempt: picks the server and connection settings, opens the source store,
 * logs on, then walks the PST folder tree twice. The first walk hands every folder to a
 * FolderTreeReplicator, which fills folderMap_ and the list of folders to import. The second walk
 * hands each wanted item in those folders to a MessageAdder, which batches the items to the
 * server. The order matters because the adder looks up each item's server folder in folderMap_.
 * Failures leave Import() as exceptions for the worker.
 */
#include "import/mapi_message_importer.h"

#include "calendar/convert/duplicate_uid.h"
#include "calendar/convert/meeting_part.h"
#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/settings.h"
#include "import/folder_tree_replicator.h"
#include "import/message_adder.h"
#include "store/address_resolution.h"

namespace Talvex {
namespace {

// The store's header-only marker for the walk's filter, which leaves out
// items whose body was never downloaded unless the run takes them.
void TakeHeaderItemTag(const MAPI::Store& store, ImportParams& params) {
    params.headerItemTag = store.HeaderItemTag().value_or(kUnknownPropertyTag);
    if (!store.HeaderItemTag() && !params.importHeaderOnly)
        LogMessage(
            "(**Warnning**)Failed to retrieve IMAP Header information for mails. Messages which are not "
            "completely downloaded will also get migrated.");
}

}  // namespace

// An admin connection goes to the service host on kServiceHostPort when one is set, else to
// serverHost on adminPort. Any other connection goes to serverHost on serverPort.
ImportServer ChooseImportServer(const ImportParams& params) {
    if (params.AdminConnection()) {
        if (!params.serviceHost.empty()) return {params.serviceHost, kServiceHostPort};
        return {params.serverHost, params.adminPort};
    }
    return {params.serverHost, params.serverPort};
}

Rpc::Endpoint ImportEndpoint(const ImportParams& params, const std::string& host, int port) {
    const bool admin = params.AdminConnection();
    Rpc::Endpoint endpoint;
    endpoint.host = host;
    endpoint.port = static_cast<uint16_t>(port);
    endpoint.useTls = admin ? params.adminSsl : params.useSsl;
    endpoint.acceptInvalidCert = admin ? params.adminAcceptInvalidCert : params.acceptInvalidCert;
    // The connect timeout is read from the settings and narrowed to long for the endpoint.
    endpoint.timeoutMs = static_cast<long>(ReadConnectTimeoutMs());
    return endpoint;
}

MapiMessageImporter::MapiMessageImporter(MAPI::Store& store, ImportParams& params, MAPI::Session& session,
                                         std::string targetAccount, const std::string& host, int port)
    : params_(params),
      session_(session),
      defaultStore_(store),
      targetAccount_(std::move(targetAccount)),
      mailbox_(std::make_unique<Rpc::Mailbox>(ImportEndpoint(params, host, port), params)) {}

MapiMessageImporter::~MapiMessageImporter() = default;

void MapiMessageImporter::SetOtherUser(std::string userName, std::string serverDn) {
    otherUserName_ = std::move(userName);
    otherUserServerDn_ = std::move(serverDn);
}

void MapiMessageImporter::Import() {
    // The conversions translate Exchange addresses with this run's directory
    // settings and report what they leave out to this run's progress.
    session_.SetAddressTranslator(MAPI::DirectoryTranslator(params_));
    session_.SetProgress(params_.progress);
    // Declared at this scope because `store` may point at it for the rest of the import.
    MAPI::Store otherStore;
    MAPI::Store* store = &defaultStore_;
    if (!otherUserName_.empty()) {
        LogMessage("Opening other users store");
        session_.OpenOtherUserStore(otherUserServerDn_, otherUserName_, otherStore);
        store = &otherStore;
    } else {
        LogMessage("Using default store");
    }
    // Read from the chosen store before either walk, since the item walk's filter takes the tag
    // from params.
    TakeHeaderItemTag(*store, params_);

    LogMessage("Logging on to talvex server (%s:%d)", params_.serverHost,
               params_.AdminConnection() ? params_.adminPort : params_.serverPort);
    // A failed logon becomes a TalvexException, which the worker handles as a server fault.
    if (!mailbox_->Logon(params_.authAccount, params_.password))
        throw TalvexException("The server returned no authentication token.", "auth_token_missing");

    LogMessage("Replicating folder hierarchy");
    if (params_.progress) params_.progress->SetStatusText(MessageCatalog::Text("INFO_REPLICATING_HIERARCHY"));
    std::vector<MAPI::MapiFolder> foldersToImport;
    {
        // Scoped so that the replicator, which holds references to the folder map and the folder
        // list, is gone before the item walk reads them.
        FolderTreeReplicator replicator(*store, folderMap_, foldersToImport, *mailbox_, params_, targetAccount_);
        replicator.Prepare();
        MAPI::MapiFolder root;
        store->GetRootFolder(root);
        MAPI::MailboxScanner scanner(params_);
        // Starts at the store's root with no parent; the replicator's BeginFolder decides for each
        // folder where its items go.
        scanner.ScanFolder(1, session_, *store, root, nullptr, replicator);
    }

    LogMessage("Importing messages");
    {
        // With no target account, the items go to the account that logged on.
        MessageAdder adder(folderMap_, *store, session_, *mailbox_, params_,
                           targetAccount_.empty() ? params_.authAccount : targetAccount_, params_.pstBaseName);
        // Without a clock set here, the adder keeps its default steady-clock days.
        if (batchClock_) adder.SetClock(batchClock_);
        // Meeting messages in mail folders carry their event as text/calendar.
        const Mail::ConversionContext calendarContext(targetAccount_.empty() ? params_.authAccount : targetAccount_,
                                                      params_.convertOrganizer, params_.organizerAddresses, nullptr);
        // The context is captured by value, so the maker stays valid for the whole life of the
        // adder.
        adder.SetCalendarPartMaker(
            [calendarContext](MAPI::MapiMessage& message) { return Mail::MakeCalendarPart(message, calendarContext); });
        // Opened before the walk, because IsItemWanted consults the progress log for every item.
        adder.OpenProgressLog(kProgressLogPrefix);
        adder.Prepare();
        MAPI::MailboxScanner scanner(params_);
        // The appointment check reports duplicate UIDs to this run's progress object.
        scanner.SetAppointmentCheck([this](MAPI::MapiMessage& message, std::set<std::string>& seenUids) {
            return Mail::CheckDuplicateUid(message, seenUids, params_.progress);
        });
        try {
            scanner.Scan(session_, *store, adder, foldersToImport);
        } catch (const TalvexException& e) {
            // The items queued before the walk stopped at its error limit are
            // sound: they are sent, not dropped unseen with the batch.
            if (e.Code() == kWalkThresholdCode) {
                // Open items are dropped and the queued ones are flushed. A failure of that flush
                // is only logged, so the threshold exception still reaches the worker through the
                // rethrow.
                adder.DropOpenItems();
                try {
                    adder.Finish();
                } catch (const std::exception& flush) {
                    LogMessage("The last batch could not be sent: %s", flush.what());
                }
            }
            throw;
        }
        // Sends the last batch and writes the run statistics; it can itself throw with
        // kAdderThresholdCode.
        adder.Finish();
    }

    LogMessage("Messages imported, cleaning up");
    LogMessage("Deleted mapi folder list");
    LogMessage("Import complete");
    foldersToImport.clear();
}

}  // namespace Talvex
