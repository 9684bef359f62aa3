// One import of one PST into one target mailbox: pick the store, log on to
// the server, replicate the folder tree, hand every wanted item to the
// message adder, tear down. The worker runs one importer per attempt and
// catches what Import() throws:
//   Rpc::RpcException     transport failures (server gone, timeouts)
//   TalvexException       server faults and the error threshold: Code() is
//                         kAdderThresholdCode when the adder's final flush
//                         reached it, kWalkThresholdCode when the item walk did
//   MAPI::HRException     store failures
//
// Typical use by the worker, once per attempt:
//   const ImportServer server = ChooseImportServer(params);
//   MapiMessageImporter importer(store, params, session, params.targetAccount,
//                                server.host, server.port);
//   importer.Import();
// and, when it gives up after too many attempts, LogOverallStatistics(params)
// (import/import_statistics.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "import/folder_map.h"
#include "rpc/mailbox.h"
#include "store/folder_walk.h"
#include "store/store.h"

namespace Talvex {

// Codes of the threshold exceptions (the walk's has the final full stop).
inline constexpr const char* kAdderThresholdCode = "error_threshold_reached";
inline constexpr const char* kWalkThresholdCode = "error_threshold_reached.";

// Where the mailbox session goes: for an administrator import by a capable
// account the service host on 7071 when known, else serverHost on adminPort;
// otherwise serverHost on serverPort.
struct ImportServer {
    std::string host;
    int port = 0;
};
ImportServer ChooseImportServer(const ImportParams& params);

// The connection settings for `host` and `port` (TLS and certificate
// switches of the administrator side for an administrator import).
Rpc::Endpoint ImportEndpoint(const ImportParams& params, const std::string& host, int port);

class MapiMessageImporter {
public:
    MapiMessageImporter(MAPI::Store& store, ImportParams& params, MAPI::Session& session, std::string targetAccount,
                        const std::string& host, int port);
    ~MapiMessageImporter();
    MapiMessageImporter(const MapiMessageImporter&) = delete;
    MapiMessageImporter& operator=(const MapiMessageImporter&) = delete;

    // Imports into another user's store on an Exchange-style server instead
    // of the profile's default store (not used by the programs).
    void SetOtherUser(std::string userName, std::string serverDn);

    // The clock the message adder's batch age is measured with: days of a
    // monotonic clock (tests drive it; the default is the steady clock).
    void SetBatchClock(std::function<double()> clock) { batchClock_ = std::move(clock); }

    // Runs the import; failures leave as exceptions (see above).
    void Import();

    // The mailbox connection (for tests and the worker's diagnostics).
    Rpc::Mailbox& Mailbox() { return *mailbox_; }
    const FolderMap& Folders() const { return folderMap_; }

private:
    ImportParams& params_;
    MAPI::Session& session_;
    MAPI::Store& defaultStore_;
    std::string otherUserName_;
    std::string otherUserServerDn_;
    FolderMap folderMap_;
    std::string targetAccount_;
    std::unique_ptr<Rpc::Mailbox> mailbox_;
    std::function<double()> batchClock_;
};

}  // namespace Talvex
