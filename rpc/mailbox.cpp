/*
 * Carries out the mailbox operations of Mailbox over one RpcConnection: each builds a request,
 * sends it with Invoke for an optional target account, and reads the new id or list from the
 * answer through XPath. Logon stores the first credentials so that Relogon, called when an upload
 * finds its token expired, can send them again. Between BeginBatch and ExecuteBatch, contacts and
 * messages are not sent but appended to one BatchRequest, and their calls return request ids from
 * a counter that keeps rising across batches. Message adds may also copy the MIME text to a dump
 * file whose name is kept until TakeDumpedFiles.
 */
#include "rpc/mailbox.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/import_log.h"
#include "core/log.h"
#include "platform/xml/node.h"
#include "rpc/account_info.h"
#include "rpc/namespaces.h"
#include "rpc/server_version.h"
#include "rpc/upload.h"

namespace Talvex::Rpc {
namespace {

// 100 ns intervals from 1601 to 1970, subtracted so a FILETIME counts from the Unix epoch.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// RelogonAfterExpiry compares the re-logon count against this, so one content gets at most three
// uploads.
constexpr int kUploadRelogons = 3;

// Shared by every Mailbox in the process; atomic so that concurrent callers still each get the
// next value.
std::atomic<uint64_t> gCalendarColor{0};

// The message text comes from the catalog by `key`, while `code` goes out unchanged; being
// noreturn lets the id-returning methods end on this call without a return.
[[noreturn]] void ThrowMissing(const char* key, const char* code) {
    throw TalvexException(MessageCatalog::Text(key), code);
}

// Control characters other than tab, LF and CR are not allowed in XML 1.0;
// the server gets a space in their place.
std::string CleanControlCharacters(const std::string& text) { return Xml::CleanText(text); }

// Mail folders, and any other view, get null, which CreateFolderRequest takes as "no view
// attribute".
const char* ViewAttribute(int view) {
    switch (view) {
    case kContactView: return "contact";
    case kAppointmentView: return "appointment";
    case kTaskView: return "task";
    default: return nullptr;
    }
}

}  // namespace

std::vector<std::string> SplitMemberList(std::string_view list) {
    std::vector<std::string> members;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == ',' && !quoted) {
            if (!current.empty()) members.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (c == '"') quoted = !quoted;
        current += c;
        if (c == '\\' && quoted && i + 1 < list.size()) current += list[++i];
    }
    if (!current.empty()) members.push_back(std::move(current));
    return members;
}

std::string JoinIds(const std::vector<int64_t>& ids) {
    std::string text;
    for (int64_t id : ids) {
        if (!text.empty()) text += ',';
        text += std::to_string(id);
    }
    return text;
}

// Integer division truncates toward zero: 116444736000000000 + 10000000 (one second after 1970)
// gives 1000.
int64_t FileTimeToUnixMs(uint64_t fileTime) {
    return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(kUnixEpochAsFileTime)) / 10000;
}

// Only the first 200 characters count. Letters, digits, '-' and '_' stay, ':' becomes '-',
// anything else ('/', '.') becomes '_', so "a1:b/c" gives "a1-b_c"; an empty token gives "upload".
std::string DumpFileName(std::string_view uploadToken) {
    std::string name;
    for (char c : uploadToken.substr(0, 200)) {
        const bool safe =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += c == ':' ? '-' : safe ? c : '_';
    }
    return name.empty() ? "upload" : name;
}

// fetch_add returns the earlier value, so the first call gives "1" and the eighth "0".
std::string NextCalendarColor() { return std::to_string((gCalendarColor.fetch_add(1) + 1) % 8); }

Mailbox::Mailbox(const Endpoint& endpoint, ImportParams& params)
    : params_(params), endpoint_(endpoint), connection_(endpoint, params) {}

// Only the first call stores the credentials; Relogon passes these stored ones back in, so later
// calls with other values do not replace them.
bool Mailbox::Logon(const std::string& user, const std::string& password) {
    if (!haveCredentials_) {
        user_ = user;
        password_ = password;
        haveCredentials_ = true;
    }
    const bool admin = params_.AdminConnection();
    std::unique_ptr<Request> request;
    if (admin) request = std::make_unique<AdminAuthRequest>(user, password);
    else request = std::make_unique<AuthRequest>(user, password);
    // Sent without a target account; the answer's fields are read with the admin or account prefix
    // matching the request that was built.
    Response answer = connection_.Invoke(*request, false, std::nullopt);

    AuthInfo& auth = connection_.Auth();
    // Cleared first so a failed logon leaves no earlier token behind; a missing field becomes "".
    auth.Clear();
    const char* prefix = admin ? "//admin:" : "//account:";
    auth.authToken = answer.Text(std::string(prefix) + "authToken").value_or("");
    auth.lifetime = answer.Text(std::string(prefix) + "lifetime").value_or("");
    auth.sessionId = answer.Text(std::string(prefix) + "sessionId").value_or("");

    // GetInfo runs even when no token came back; the result reports only whether a token was
    // received.
    quotaLeft_ = Rpc::QuotaLeft(GetInfo(connection_, params_, accountName_));
    return !auth.authToken.empty();
}

int64_t Mailbox::CreateTag(const std::string& name, uint32_t color, const TargetAccount& account) {
    CreateTagRequest request(name, color);
    Response answer = connection_.Invoke(request, true, account);
    if (auto id = ParseId(answer.Attribute("//mail:tag", "id"))) return *id;
    ThrowMissing("ERR_NO_TAGID_RETURNED", "tag not created");
}

int64_t Mailbox::CreateFolder(const std::string& name, int64_t parentId, int view, const TargetAccount& account) {
    std::optional<std::string> color;
    // Only calendar folders get a colour; `color` outlives the request constructor that takes its
    // address.
    if (view == kAppointmentView) color = NextCalendarColor();
    CreateFolderRequest request(name, ViewAttribute(view), color ? &*color : nullptr, parentId);
    Response answer = connection_.Invoke(request, true, account);
    if (auto id = ParseId(answer.Attribute("//mail:folder", "id"))) return *id;
    ThrowMissing("ERR_NO_FOLDER_ID_RETURNED", "folder not created");
}

int64_t Mailbox::CreateContact(int64_t folderId, const std::map<std::string, std::string>& fields,
                               const std::vector<int64_t>& tags, const TargetAccount& account) {
    CreateContactRequest request;
    xmlNodePtr cn = request.Contact();
    Xml::SetAttribute(cn, "l", std::to_string(folderId));
    if (!tags.empty()) Xml::SetAttribute(cn, "t", JoinIds(tags));

    // Counts every non-empty field, "aid" and "dlist" included; a contact whose values are all
    // empty is refused before any request goes out.
    int counted = 0;
    std::optional<std::string> members;
    for (const auto& [name, raw] : fields) {
        if (raw.empty()) continue;
        ++counted;
        const std::string value = CleanControlCharacters(raw);
        if (name == "aid") {
            xmlNodePtr a = Xml::AppendElement(cn, "a");
            Xml::SetAttribute(a, "n", "image");
            Xml::SetAttribute(a, "aid", value);
        } else if (name == "dlist" && params_.serverMajorAbove7) {
            members = value;
        } else {
            Xml::SetAttribute(Xml::AppendTextElement(cn, "a", value), "n", CleanControlCharacters(name));
        }
    }
    // The `m` elements are added after the loop, so they follow every `a` element whatever the
    // field order.
    if (members) {
        for (const std::string& member : SplitMemberList(*members)) {
            xmlNodePtr m = Xml::AppendElement(cn, "m");
            Xml::SetAttribute(m, "type", "I");
            Xml::SetAttribute(m, "value", member);
        }
    }
    if (counted == 0) throw TalvexException("Contact has no fields.", "contact_no_fields");
    return SendOrAppend(request, account, "//mail:cn", "ERR_NO_CONTACT_ID_RETURNED", "contact_id_not_returned");
}

int64_t Mailbox::AddMessage(ByteStream& mime, uint64_t size, int64_t folderId, const std::string& flags,
                            const std::vector<int64_t>& tags, uint64_t fileTime, const TargetAccount& account) {
    return AddUploadedMessage(UploadWithRelogon(mime, size), mime, size, folderId, flags, tags, fileTime, account);
}

int64_t Mailbox::AddUploadedMessage(const std::optional<std::string>& token, ByteStream& mime, uint64_t size,
                                    int64_t folderId, const std::string& flags, const std::vector<int64_t>& tags,
                                    uint64_t fileTime, const TargetAccount& account) {
    // Checked before anything else, so no dump is written and no request is sent for a failed
    // upload.
    if (!token) ThrowMissing("ERR_NO_UPLOAD_TOKAN_RETURNED", "message not added");
    // A missing time (all ones) would otherwise go out as 1 January 1601.
    const int64_t dateMs = fileTime == UINT64_MAX ? kNoMessageDate : FileTimeToUnixMs(fileTime);
    AddMessageRequest request(*token, folderId, dateMs, flags, JoinIds(tags));
    if (params_.messageLogging && !params_.logDirectory.empty()) {
        // A failed dump is only logged, so the message is still added.
        try {
            DumpMessage(*token, mime, size);
        } catch (...) {
            LogFailure("message could not be dumped.");
        }
    }
    return SendOrAppend(request, account, "//mail:m", "ERR_NO_MSGID_RETURNED", "message not added");
}

// In batch mode nothing is sent: the request id from AppendToBatch, or -1, is returned in place of
// a server id.
int64_t Mailbox::SendOrAppend(Request& request, const TargetAccount& account, const char* idPath,
                              const char* missingKey, const char* missingCode) {
    if (batchMode_) return AppendToBatch(request);
    Response answer = connection_.Invoke(request, true, account);
    if (auto id = ParseId(answer.Attribute(idPath, "id"))) return *id;
    ThrowMissing(missingKey, missingCode);
}

void Mailbox::DumpMessage(const std::string& uploadToken, ByteStream& content, uint64_t size) {
    const std::string base = DumpDirectory(params_) + "/" + DumpFileName(uploadToken);
    LogMessage("Mailbox::DumpMessage:MimeLen:%d", size);
    // The base name, without ".eml", is recorded before the copy is made.
    dumpedFiles_.insert(base);
    CopyToFile(content, size, base + ".eml");
}

std::optional<std::string> Mailbox::UploadWithRelogon(ByteStream& content, uint64_t size, const std::string* partHeader,
                                                      int relogons) {
    // `trial` continues from re-logons already made; with 0, the third expiry re-logs on, gets
    // false from RelogonAfterExpiry and returns no token after three uploads.
    for (int trial = relogons;;) {
        try {
            return Upload(connection_, connection_.Auth().authToken, content, size, partHeader);
        } catch (const TalvexServiceException::AuthExpired&) {
            if (!RelogonAfterExpiry(++trial)) return std::nullopt;
        }
    }
}

bool Mailbox::RelogonAfterExpiry(int trial) {
    LogMessage("**INFO**AuthToken Expired: ReLogon Trial:%d", trial);
    Relogon();
    return trial < kUploadRelogons;
}

std::vector<Mail::Tag> ReadTags(const Response& answer) {
    std::vector<Mail::Tag> tags;
    if (auto nodes = answer.Select("//mail:tag")) {
        for (xmlNodePtr node : *nodes) {
            // The id keeps only its low 32 bits read as signed; a tag without a parsable id gets
            // -1 and a missing name "".
            const auto id = ParseId(Xml::GetAttribute(node, "id"));
            tags.push_back({Xml::GetAttribute(node, "name").value_or(""),
                            id ? static_cast<int64_t>(static_cast<int32_t>(*id)) : -1});
        }
    }
    return tags;
}

std::vector<Mail::Tag> Mailbox::GetTags(const TargetAccount& account) {
    GetTagRequest request;
    return ReadTags(connection_.Invoke(request, true, account));
}

namespace {

// Folder 1 is the root: its parent is itself, and name and view are not read. The shared document
// keeps `node` valid as long as the Folder lives.
std::unique_ptr<Folder> MakeFolder(std::shared_ptr<const Xml::Document> document, xmlNodePtr node) {
    auto folder = std::make_unique<Folder>();
    folder->document = std::move(document);
    folder->node = node;
    folder->id = ParseId(Xml::GetAttribute(node, "id")).value_or(-1);
    if (folder->id == 1) {
        folder->parentId = 1;
    } else {
        folder->parentId = ParseId(Xml::GetAttribute(node, "l")).value_or(-1);
        folder->name = Xml::GetAttribute(node, "name");
        folder->view = Xml::GetAttribute(node, "view");
    }
    return folder;
}

}  // namespace

std::unique_ptr<Folder> ReadRootFolder(const Response& answer) {
    // The first folder in document order is the root; without one, an empty Folder with a null
    // node comes back, which FindChildFolder then skips.
    xmlNodePtr root = answer.First("//mail:folder");
    if (!root) return std::make_unique<Folder>();
    return MakeFolder(answer.Document(), root);
}

std::unique_ptr<Folder> Mailbox::GetFolders(const TargetAccount& account) {
    GetFolderRequest request;
    return ReadRootFolder(connection_.Invoke(request, true, account));
}

std::unique_ptr<Folder> Mailbox::FindChildFolder(const Folder& folder, int64_t parentId, const std::string& name) {
    if (!folder.node) {
        LogMessage("NULL folder node for folder %s: skipping", name);
        return nullptr;
    }
    // The whole answer is searched for folders whose "l" equals `parentId`, not only the nodes
    // below `folder`; the first whose name matches ignoring ASCII case wins.
    const Xml::XPath query(*folder.document, Namespaces(false));
    const auto nodes = query.Select(Format("//mail:folder[@l=\"%d\"]", static_cast<int32_t>(parentId)));
    if (!nodes) return nullptr;
    for (xmlNodePtr node : *nodes) {
        const auto folderName = Xml::GetAttribute(node, "name");
        if (folderName && strcasecmp(folderName->c_str(), name.c_str()) == 0) return MakeFolder(folder.document, node);
    }
    return nullptr;
}

void Mailbox::BeginBatch() {
    batchMode_ = true;
    // Any batch still being collected is dropped.
    batch_ = std::make_unique<BatchRequest>();
}

int64_t Mailbox::AppendToBatch(const Request& request) {
    if (!batch_) return -1;
    const uint64_t id = nextRequestId_;
    // The counter moves on only after a successful append, so ids stay consecutive; it is never
    // reset, so ids keep rising across batches.
    if (!batch_->Append(request, id, RequestIdAttribute(params_.serverVersion))) return -1;
    ++nextRequestId_;
    return static_cast<int64_t>(id);
}

Response Mailbox::ExecuteBatch(const TargetAccount& account) {
    if (!batch_) {
        batchMode_ = false;
        throw TalvexException("no batch request exists", "ExecuteBatchRequest failed");
    }
    // If Invoke throws, batch mode and the batch stay in place, so CurrentBatch can still reach
    // the failed batch.
    Response answer = connection_.Invoke(*batch_, true, account);
    batchMode_ = false;
    batch_.reset();
    return answer;
}

uint32_t Mailbox::BatchResult(const Response& answer, uint64_t requestId, ItemKind kind) const {
    return BatchItemResult(answer, requestId, kind, params_.serverVersion);
}

// Returns the collected names and leaves the set empty.
std::set<std::string> Mailbox::TakeDumpedFiles() { return std::exchange(dumpedFiles_, {}); }

}  // namespace Talvex::Rpc
