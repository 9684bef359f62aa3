// ImportParams: the one process-wide record that describes an import. The
// wizard pages or the configuration reader fill it before an import starts;
// the worker, the import engine and the RPC client read it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_progress.h"

namespace Talvex {

class ImportStatistics;  // counters of one run, defined by the import engine

// A mutex that may sit in a copyable record: a copy gets a mutex of its own.
class RecordMutex {
public:
    RecordMutex() = default;
    RecordMutex(const RecordMutex&) {}
    RecordMutex& operator=(const RecordMutex&) { return *this; }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::mutex m_;
};

inline constexpr int kDefaultServerPort = 80;
inline constexpr int kDefaultAdminPort = 7071;
inline constexpr int kServiceHostPort = 7071;
inline constexpr int kDefaultErrorThreshold = 3;
inline constexpr int kDefaultUploadConnections = 1;
inline constexpr int kMaxUploadConnections = 64;
inline constexpr uint32_t kDefaultMaxMessageSize = 10485760;  // 10 MiB
inline constexpr uint32_t kNoMessageSizeLimit = 0xFFFFFFFFu;
inline constexpr uint32_t kUnknownPropertyTag = 1;
inline constexpr int64_t kRootFolderId = 1;

struct ImportParams {
    // Connection.
    std::string serverHost;
    std::string serviceHost;  // admin mode: when set, the mailbox session goes here on port 7071
    int serverPort = kDefaultServerPort;
    bool useSsl = false;
    bool acceptInvalidCert = false;

    // Item types and folders.
    bool importMails = true;
    bool importTasks = true;
    bool importContacts = true;
    bool importCalendar = true;
    bool messageLogging = false;

    // Accounts.
    std::string authAccount;  // equals targetAccount unless a separate (administrator) account logs on
    std::string password;
    std::string targetDomain;
    bool adminMode = false;
    std::string targetAccount;
    int adminPort = kDefaultAdminPort;
    bool adminSsl = false;
    bool adminAcceptInvalidCert = false;

    // The PST.
    std::string pstPath;
    std::string pstBaseName;  // file name without directory and extension

    bool importDeletedItems = true;
    bool importJunk = true;
    bool importSentItems = true;
    bool ignorePreviouslyImported = true;
    bool hasStartDate = false;
    uint64_t startDate = 0;  // UTC file time (100 ns since 1601-01-01)

    // Meeting organizer conversion: target account -> a former address of its owner.
    bool convertOrganizer = true;
    std::multimap<std::string, std::string> organizerAddresses;

    std::string profileName;
    bool importPrivateAppts = true;
    int outlookVersion = 0;

    // Directory lookups.
    std::string adServer;
    std::string adUser;
    std::string adPassword;
    bool adLookupOff = false;

    // Tuning values read at start-up from the settings.
    int errorThreshold = kDefaultErrorThreshold;  // failed items that stop the import; 0 = no limit
    int useRtf = 1;
    uint32_t maxMessageSize = kDefaultMaxMessageSize;  // bytes; 0 or kNoMessageSizeLimit = no limit
    // Connections that upload a mailbox's messages at once; 1 uploads each
    // on the importing thread before the next item is read.
    int uploadConnections = kDefaultUploadConnections;

    // Start-up.
    bool consoleMode = false;
    std::string currentDirectory;
    std::function<void()> miniDumpWriter;

    std::vector<std::string> logFiles;  // every log and progress log opened by this process
    int64_t quotaLeft = 0;              // bytes; 0 = no limit
    std::string logDirectory;

    IImportProgress* progress = nullptr;  // owned by the status page or the console
    std::shared_ptr<ImportStatistics> statistics;
    ReportedMessageList reportedMessages;

    bool importHeaderOnly = true;  // false: leave out messages whose body was never downloaded
    uint32_t headerItemTag = kUnknownPropertyTag;
    int64_t rootFolderId = kRootFolderId;

    // What the server said about the authenticating account (GetInfo).
    int adminCapable = 0;
    int domainAdminCapable = 0;
    std::string serverVersion;
    bool serverMajorAbove7 = false;

    std::string tempProfileName;

    // Folder selection: off unless a front end offers a choice of folders.
    bool selectFolders = false;
    std::set<std::string> selectedFolders;
    // Duplicate appointment UIDs get a new UID instead of being skipped.
    bool renewDuplicateUids = false;

    // Guards the object-model logon of the message adder.
    RecordMutex mutex;

    bool AdminConnection() const { return adminMode && (adminCapable != 0 || domainAdminCapable != 0); }

    // Restores the per-import switches to their defaults; names, passwords,
    // paths and what start-up read stay as they are.
    void Reset();
};

// A count of upload connections as written on the command line or in the
// options: decimal digits, 1 to kMaxUploadConnections; nothing else is one.
std::optional<int> ParseUploadConnections(std::string_view text);

// The process-wide instance, created with the defaults on first use.
ImportParams& GetImportParams();
// Start-up and shutdown: every field back to its default.
void ClearImportParams();

}  // namespace Talvex
