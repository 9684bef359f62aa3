// The user-side façade the import engine works through: logon, folders,
// tags, contacts, messages (uploaded first), and batches of items. Every
// operation may name a target account, so that an administrator's session
// acts on that account's mailbox.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "rpc/batch_request.h"
#include "rpc/byte_stream.h"
#include "rpc/rpc_connection.h"

namespace Talvex::Mail {

struct Tag {
    std::string name;
    int64_t id = -1;
};

}  // namespace Talvex::Mail

namespace Talvex::Rpc {

using TargetAccount = std::optional<std::string>;

// One folder of the server's tree. Keeps its answer alive for child lookups.
struct Folder {
    std::shared_ptr<const Xml::Document> document;
    xmlNodePtr node = nullptr;
    std::optional<std::string> name;
    int64_t id = -1;
    int64_t parentId = -1;
    std::optional<std::string> view;
};

// Folder view types of CreateFolder.
enum FolderView : int { kMailView = 1, kContactView = 3, kAppointmentView = 5, kTaskView = 6 };

// Tag ids as a request writes them: decimal, joined by "," without spaces.
std::string JoinIds(const std::vector<int64_t>& ids);
// Milliseconds since 1970 of a FILETIME (100 ns units since 1601).
int64_t FileTimeToUnixMs(uint64_t fileTime);
// A name for a dump file made from a server-supplied upload token: ":"
// becomes "-", and nothing that could leave the directory survives.
std::string DumpFileName(std::string_view uploadToken);
// The members of a "dlist" value: the pieces between commas, empty ones
// skipped; a comma inside a quoted display name ("Doe, Jane" <jd@x.org>)
// belongs to its member.
std::vector<std::string> SplitMemberList(std::string_view list);
// The next calendar folder colour: 1, 2, ... 7, 0, 1, ... across the process.
std::string NextCalendarColor();

// Readers of the answers to GetTagRequest and GetFolderRequest.
std::vector<Mail::Tag> ReadTags(const Response& answer);
std::unique_ptr<Folder> ReadRootFolder(const Response& answer);

class Mailbox {
public:
    explicit Mailbox(const Endpoint& endpoint, ImportParams& params = GetImportParams());

    // Logs on (user or administrator request by ImportParams), then GetInfo.
    // The first call stores the credentials for every later re-logon.
    bool Logon(const std::string& user, const std::string& password);
    bool Relogon() { return Logon(user_, password_); }

    int64_t CreateTag(const std::string& name, uint32_t color, const TargetAccount& account);
    int64_t CreateFolder(const std::string& name, int64_t parentId, int view, const TargetAccount& account);
    // Fields by name ("aid" = picture upload id, "dlist" = members joined by
    // ","). Returns the server id, or the request id in batch mode.
    int64_t CreateContact(int64_t folderId, const std::map<std::string, std::string>& fields,
                          const std::vector<int64_t>& tags, const TargetAccount& account);
    // Uploads `mime` and adds it as a message dated `fileTime`. Returns the
    // server id, or the request id in batch mode.
    int64_t AddMessage(ByteStream& mime, uint64_t size, int64_t folderId, const std::string& flags,
                       const std::vector<int64_t>& tags, uint64_t fileTime, const TargetAccount& account);
    std::vector<Mail::Tag> GetTags(const TargetAccount& account);
    std::unique_ptr<Folder> GetFolders(const TargetAccount& account);
    std::unique_ptr<Folder> FindChildFolder(const Folder& folder, int64_t parentId, const std::string& name);

    // The second half of AddMessage: the message already uploaded (`token`,
    // none when the upload gave none) is added, `mime` kept as a dump when
    // messages are logged.
    int64_t AddUploadedMessage(const std::optional<std::string>& token, ByteStream& mime, uint64_t size,
                               int64_t folderId, const std::string& flags, const std::vector<int64_t>& tags,
                               uint64_t fileTime, const TargetAccount& account);

    // Upload with up to three re-logons after an expired token; `relogons`
    // are those already made for this content (an upload sent elsewhere).
    std::optional<std::string> UploadWithRelogon(ByteStream& content, uint64_t size,
                                                 const std::string* partHeader = nullptr, int relogons = 0);
    // Logs re-logon `trial` after an expired token and logs on again; false
    // when no further upload is to be tried.
    bool RelogonAfterExpiry(int trial);

    void BeginBatch();
    bool InBatch() const { return batchMode_; }
    // The batch being collected (null when none), e.g. to save it after a failure.
    const BatchRequest* CurrentBatch() const { return batch_.get(); }
    // Appends an item request built elsewhere (appointments, tasks);
    // returns its request id, or -1 when it could not be appended.
    int64_t AppendToBatch(const Request& request);
    Response ExecuteBatch(const TargetAccount& account);
    // The result of batched item `requestId` in `answer` (see BatchItemResult).
    uint32_t BatchResult(const Response& answer, uint64_t requestId, ItemKind kind) const;
    // `answer` indexed for reading the results of all its items.
    BatchAnswer ReadBatch(const Response& answer) const { return BatchAnswer(answer, params_.serverVersion); }

    // Names (without ".eml") of message dumps written since the last call.
    std::set<std::string> TakeDumpedFiles();

    const std::string& AccountName() const { return accountName_; }
    int64_t QuotaLeft() const { return quotaLeft_; }
    RpcConnection& Connection() { return connection_; }
    // Where the connection goes: further connections (parallel uploads) go there too.
    const Endpoint& ServerEndpoint() const { return endpoint_; }
    uint64_t NextRequestId() const { return nextRequestId_; }

private:
    int64_t SendOrAppend(Request& request, const TargetAccount& account, const char* idPath, const char* missingKey,
                         const char* missingCode);
    void DumpMessage(const std::string& uploadToken, ByteStream& content, uint64_t size);

    ImportParams& params_;
    Endpoint endpoint_;
    RpcConnection connection_;
    std::unique_ptr<BatchRequest> batch_;
    bool batchMode_ = false;
    uint64_t nextRequestId_ = 0;
    std::string user_;
    std::string password_;
    bool haveCredentials_ = false;
    std::string accountName_;
    int64_t quotaLeft_ = 0;
    std::set<std::string> dumpedFiles_;
};

}  // namespace Talvex::Rpc
