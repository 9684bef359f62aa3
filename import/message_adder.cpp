/*
 * Receives each wanted item from the item walk, converts it for the server and queues its request
 * in the mailbox's batch. The batch is sent when it grows too large or too old, and at the end.
 * Mails become MIME, contacts become attribute maps, and appointments and tasks become calendar
 * requests; each queued request is kept as a PendingItem so its answer can be matched by request
 * id. With more than one upload connection, mail bodies are uploaded beside the walk in open_ and
 * enter the batch only as each upload is settled, oldest first. Items the server takes are
 * appended to the progress log so a later run skips them. Failures are reported, counted and
 * dumped, and once ThresholdReached() holds, SendBatch throws.
 */
#include "import/message_adder.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "calendar/attachments.h"
#include "calendar/convert/conversion.h"
#include "calendar/request_builder.h"
#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/settings.h"
#include "import/folder_name.h"
#include "import/mapi_message_importer.h"
#include "import/relogon.h"
#include "platform/mapi/entry_ids.h"
#include "platform/msg/message_file.h"
#include "platform/os/file_open.h"
#include "rpc/batch_request.h"
#include "rpc/server_version.h"
#include "store/contact_conversion.h"
#include "store/contact_picture.h"
#include "store/item_times.h"
#include "store/message_to_mime.h"

namespace Talvex {
namespace {

namespace PM = Platform::Mapi;

// The exact fault text the server returns for a contact with no fields; CheckOwnResponse compares
// the fault message against it.
constexpr const char* kEmptyContactFault = "**Error**:invalid request: contact must have fields";

// Numbers the request/response and .msg dumps of this process.
std::atomic<int> gDumpCounter{0};

// Days since an arbitrary steady origin. Only differences of this value are used, for the age of a
// batch.
double SteadyDays() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() / 86400.0;
}

// Keeps only the low 32 bits for the fid(%03d) log fields; an id of 4294967301 shows as 5.
int32_t Low32(int64_t id) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(id))); }

// The PST node of an item, by its entry ID: how a damaged item is named.
uint32_t NodeIdOf(const std::string& entryId) {
    std::string recordKey;
    uint32_t nid = 0;
    // 0 when the entry ID does not parse as a PST one.
    return PM::ParsePstEntryId(entryId, recordKey, nid) ? nid : 0;
}

uint32_t SizeLimit(const ImportParams& params) {
    // Returns 0 for "no limit", which AddMail tests before comparing any size.
    return params.maxMessageSize == kNoMessageSizeLimit ? 0 : params.maxMessageSize;
}

struct PrivateFlag {
    PM::HRESULT hr = PM::S_OK;
    bool isPrivate = false;
};

// The common "private" flag (0x8506); hr tells whether its name could be resolved.
PrivateFlag ReadPrivateFlag(PM::Message& message) {
    std::vector<uint32_t> tags;
    // Named properties get their tag from the store, so the name is resolved before the value can
    // be read.
    const PM::HRESULT hr = message.GetIDsFromNames({{PM::PSETID_Common, PM::MNID_ID, 0x8506, {}}}, 0, tags);
    if (PM::Failed(hr) || tags.size() != 1 || PM::PROP_TYPE(tags[0]) == PM::PT_ERROR)
        return {PM::Failed(hr) ? hr : PM::MAPI_E_NOT_FOUND, false};
    PM::PropValue value;
    // The value is read as a boolean. A missing or error value counts as not private, with S_OK.
    if (PM::Failed(PM::GetOneProp(message, PM::PROP_TAG(PM::PT_BOOLEAN, PM::PROP_ID(tags[0])), value)) ||
        value.IsError())
        return {};
    return {PM::S_OK, value.i != 0};
}

// Created 0600: a request holds a whole message.
bool WriteText(const std::string& path, const std::string& text) {
    FILE* out = Os::OpenPrivateStream(path, "wb");
    if (!out) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose runs even after a short write, and both the close and the write must succeed.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

MessageAdder::MessageAdder(FolderMap& folderMap, MAPI::Store& store, MAPI::Session& session, Rpc::Mailbox& mailbox,
                           ImportParams& params, std::string targetAccount, std::string pstBaseName)
    : folderMap_(folderMap),
      store_(store),
      session_(session),
      mailbox_(mailbox),
      params_(params),
      targetAccount_(std::move(targetAccount)),
      pstBaseName_(std::move(pstBaseName)),
      statistics_(std::make_shared<ImportStatistics>()),
      noBatch_(ReadNoBatch() != 0),
      clock_(SteadyDays) {
    // Shared with params so that the worker can log the overall block from this run's counters,
    // even after the adder is gone.
    params_.statistics = statistics_;
}

MessageAdder::~MessageAdder() { progressLog_.Close(); }

void MessageAdder::OpenProgressLog(std::string_view prefix) { progressLog_.Open(params_, pstBaseName_, prefix); }

void MessageAdder::Prepare() {
    // Loads the account's tags once. TagIdsFor matches categories against this list and appends
    // the tags it creates.
    tags_ = WithRelogon(mailbox_, [&] { return mailbox_.GetTags(targetAccount_); });
    // Starts the first batch; SendBatch starts each following one after reading the answers.
    mailbox_.BeginBatch();
    // A pool is made only for more than one upload connection; with a single connection, mails are
    // added inline.
    if (params_.uploadConnections > 1 && !pool_)
        pool_ = std::make_unique<Rpc::UploadPool>(params_.uploadConnections, mailbox_.ServerEndpoint(), params_);
}

void MessageAdder::Finish() {
    // Open uploads are settled first so their mails join the last batch, which is then forced out
    // whatever its size or age.
    SettleAll();
    FlushBatch(true);
    LogRunStatistics(*statistics_, pstBaseName_, targetAccount_, params_.progress);
}

bool MessageAdder::IsItemWanted(const std::string& searchKey) {
    // An item without a search key cannot be told from another one, so the
    // log neither skips nor records it.
    if (searchKey.empty() || !progressLog_.Contains(searchKey)) return true;
    ++statistics_->itemsSkipped;
    return false;
}

int64_t MessageAdder::FolderIdOf(const MAPI::MapiFolder& folder) const {
    // -1 for a folder the replicator never mapped.
    return folderMap_.Find(folder.EntryId()).value_or(-1);
}

bool MessageAdder::SkippedByFolder(int64_t folderId) const {
    // Items in trash and junk are left out unless the run asks for them.
    return (folderId == kServerTrashId && !params_.importDeletedItems) ||
           (folderId == kServerJunkId && !params_.importJunk);
}

// One letter per state, in a fixed order: an unread, replied mail sent by the user gives "usr".
// Every message under a sent folder gets 's' whatever its own flag says.
std::string MessageAdder::FlagsOf(const MAPI::MapiMessage& message, bool underSentFolder) {
    std::string flags;
    if (message.IsUnread()) flags += 'u';
    if (message.IsFromMe() || underSentFolder) flags += 's';
    if (message.IsReplied()) flags += 'r';
    if (message.IsForwarded()) flags += 'w';
    if (message.IsFlagged()) flags += 'f';
    if (message.IsUnsent()) flags += 'd';
    return flags;
}

// Categories are matched to known tags ignoring case, and missing tags are created. A
// TOO_MANY_TAGS refusal turns tags off for the rest of the adder's life, while an invalid name
// drops only that category.
std::vector<int64_t> MessageAdder::TagIdsFor(const std::vector<std::string>& categories) {
    std::vector<int64_t> ids;
    if (!tagsEnabled_) return ids;
    for (const std::string& category : categories) {
        // A category that cleans to nothing gets no tag.
        const auto cleaned = CleanServerName(category);
        if (!cleaned || cleaned->text.empty()) continue;
        const std::string& name = cleaned->text;
        bool found = false;
        for (const Mail::Tag& tag : tags_) {
            if (strcasecmp(tag.name.c_str(), name.c_str()) == 0) {
                ids.push_back(tag.id);
                found = true;
                break;
            }
        }
        if (found) continue;
        try {
            const int64_t id =
                WithRelogon(mailbox_, [&] { return mailbox_.CreateTag(name, tagColor_, targetAccount_); });
            LogMessage("(MI): Created tag: %s with id %s", name, std::to_string(id));
            tags_.push_back({name, id});
            // New tags take colours 0 to 6 in turn.
            tagColor_ = (tagColor_ + 1) % 7;
            ids.push_back(id);
        } catch (const TalvexMailException::TooManyTags&) {
            LogMessage("(MI): Cannot create tag, mail.TOO_MANY_TAGS");
            tagsEnabled_ = false;
            break;
        } catch (const TalvexMailException::InvalidName&) {
            LogMessage("**Warning**: Cannot create tag \"%s\", mail.INVALID_NAME. Moving on to next tag.", name);
            if (params_.progress) params_.progress->ReportWarning(MessageCatalog::Text("WARN_CREATE_TAG"), name);
        }
    }
    return ids;
}

void MessageAdder::OnMail(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) {
    AddMail(message, folder, MAPI::MimeExtras{});
}

void MessageAdder::OnMeetingRequest(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) {
    MAPI::MimeExtras extras;
    // The calendar part travels inside the mail's MIME; without a maker, the meeting request goes
    // as plain mail.
    if (calendarPartMaker_) extras.calendar = calendarPartMaker_(message);
    AddMail(message, folder, extras);
}

// Items of no importable kind are only warned about, and not even that when their folder is
// skipped.
void MessageAdder::OnOtherItem(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) {
    const int64_t folderId = FolderIdOf(folder);
    if (SkippedByFolder(folderId)) return;
    const std::string format = MessageCatalog::Text("WARN_ITEM_KIND_NOT_IMPORTED");
    const std::string cls = message.MessageClass().value_or("(none)");
    const std::string date = message.SubmitDateText();
    const std::string subject = message.Subject().value_or("");
    LogMessage("**Warning**: %s", Format(format, cls, date, Low32(folderId), subject));
    if (params_.progress) params_.progress->ReportWarning(format, cls, date, Low32(folderId), subject);
}

void MessageAdder::AddMail(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, const MAPI::MimeExtras& extras) {
    const int64_t folderId = FolderIdOf(folder);
    if (SkippedByFolder(folderId)) return;
    const std::string dateText = message.SubmitDateText();
    // The store's own size is checked first, which spares the conversion; the MIME text, which can
    // be larger, is checked after.
    const uint32_t limit = SizeLimit(params_);
    if (limit != 0 && message.Size() > limit) {
        LogMessage("(MI): **Warning** Message skipped, too large d(%S) fid(%03d) size(%d) max(%d)", dateText,
                   Low32(folderId), static_cast<int32_t>(message.Size()), static_cast<int32_t>(limit));
        if (params_.progress)
            params_.progress->ReportWarning(MessageCatalog::Text("WARN_MSG_TOOLARGE"), dateText, Low32(folderId));
        return;
    }

    std::string mime = MAPI::ToMimeText(message, session_, extras);
    LogMessage("FolderName: %s Subject: %s FolderID: %lu", folder.Name(), message.Subject().value_or(""), folderId);
    if (limit != 0 && mime.size() > limit) {
        LogMessage("(MI): **Warning** Message skipped, MIME representation too large d(%S) fid(%03d) size(%d) max(%d)",
                   dateText, Low32(folderId), static_cast<int32_t>(mime.size()), static_cast<int32_t>(limit));
        if (params_.progress)
            params_.progress->ReportWarning(MessageCatalog::Text("WARN_MSG_MIMETOOLARGE"), dateText, Low32(folderId));
        return;
    }

    // A mail anywhere below Sent counts as sent, both for its flags and for the time chosen.
    const bool underSent = folderMap_.IsUnder(folder.EntryId(), kServerSentId, params_.rootFolderId);
    const std::string flags = FlagsOf(message, underSent);
    const std::vector<int64_t> tags = TagIdsFor(message.Keywords());
    const uint64_t size = mime.size();
    // The best time the item has, never the zero FILETIME a missing one
    // would give (a draft has neither delivery nor submit time).
    const int64_t received = MAPI::ReceivedTime(message, underSent);

    LogMessage("(MI): Batch Adding Message d(%S) fid(%03d)", dateText, Low32(folderId));
    // With a pool, the body is uploaded beside the walk and joins the batch only when settled;
    // until then its request id is -1.
    if (pool_) {
        UploadBeside({Pending(-1, message, folder, Kind::Mail),
                      std::make_shared<Rpc::MemoryStream>(std::move(mime)),
                      size,
                      folderId,
                      flags,
                      tags,
                      received,
                      {}});
        return;
    }
    Rpc::MemoryStream stream(std::move(mime));
    // Sending turns a transport failure into a reported, counted lost item.
    const int64_t requestId = Sending(message, folder, [&] {
        return mailbox_.AddMessage(stream, size, folderId, flags, tags, static_cast<uint64_t>(received),
                                   targetAccount_);
    });
    QueueMail(Pending(requestId, message, folder, Kind::Mail), size);
}

void MessageAdder::QueueMail(PendingItem item, uint64_t size) {
    const int64_t requestId = item.requestId;
    // A negative id means the batch did not take the request.
    if (requestId < 0) throw TalvexException("The message could not be added to the batch.", "batch_append_failed");
    // The byte count saturates at INT32_MAX instead of wrapping: 2,147,000,000 plus 1,000,000
    // gives INT32_MAX.
    batchBytes_ = static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, static_cast<uint64_t>(batchBytes_) + size));
    pending_.push_back(std::move(item));
    LogMessage("(MI): Batch Added Message rid(%s)", std::to_string(requestId));
    // A non-forced flush, which sends only when a limit is passed.
    FlushBatch(false);
}

// Settling comes first: an error limit met there stops the walk before this
// mail is in flight. Settling stops at a failed mail, so that the walk counts
// it before a later mail goes into the batch: one at a time, an error limit
// met by that failure would have kept the later mail from being read.
void MessageAdder::UploadBeside(OpenMail mail) {
    // While every connection is busy, this waits on the oldest upload. An upload failure already
    // reported as a lost item ends the wait at once, so the walk sees it.
    while (open_.size() >= static_cast<size_t>(pool_->Connections()) && !SettleFront()) {}
    // Finished uploads are taken in order, but only when no failure is waiting to be collected.
    if (!FailureUncollected()) SettleReady();
    // The auth token is read at submit time, so each upload uses the session's current token.
    mail.upload = pool_->Submit({mail.mime, mail.size, std::nullopt, mailbox_.Connection().Auth().authToken});
    open_.push_back(std::move(mail));
    lastItemOpen_ = true;
}

// Settles the oldest open upload: waits for its token, adds the uploaded message to the batch and
// queues it. settled_ gets true for a failure and false for a success, in order. Returns true only
// for a failure already reported as a lost item, which callers treat as a stop; any other
// exception is rethrown after being marked.
bool MessageAdder::SettleFront() {
    OpenMail mail = std::move(open_.front());
    open_.pop_front();
    int64_t requestId = -1;
    try {
        requestId = SendingAs(
            mail.item.folder, [&] { return mail.item.subject; },
            [&] {
                return mailbox_.AddUploadedMessage(TokenOf(mail), *mail.mime, mail.size, mail.folderId, mail.flags,
                                                   mail.tags, static_cast<uint64_t>(mail.received), targetAccount_);
            });
    } catch (const TalvexException& e) {
        settled_.push_back(true);
        if (e.Code() == kItemReportedCode) return true;
        throw;
    } catch (...) {
        settled_.push_back(true);
        throw;
    }
    settled_.push_back(false);
    mail.item.requestId = requestId;
    QueueMail(std::move(mail.item), mail.size);
    return false;
}

// True when any upload settled since the last TakeSettled failed.
bool MessageAdder::FailureUncollected() const {
    return std::find(settled_.begin(), settled_.end(), true) != settled_.end();
}

void MessageAdder::SettleReady() {
    // wait_for with zero seconds polls without blocking.
    while (!open_.empty() && open_.front().upload.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        if (SettleFront()) return;
}

void MessageAdder::SettleAll() {
    while (!open_.empty()) SettleFront();
}

// Hands over and clears the outcomes of settled uploads. With waitForAll, every open upload is
// settled first, unless a failure is already waiting or one turns up on the way.
std::vector<bool> MessageAdder::TakeSettled(bool waitForAll) {
    if (waitForAll && !FailureUncollected())
        while (!open_.empty() && !SettleFront()) {}
    return std::exchange(settled_, {});
}

std::optional<std::string> MessageAdder::TokenOf(OpenMail& mail) {
    // get() blocks until the upload finishes.
    Rpc::UploadOutcome outcome = mail.upload.get();
    Rpc::TakeUp(outcome, *mail.mime, mail.size, DumpDirectory(params_));
    // A failed upload rethrows its error. Only an expired login is handled: this thread logs on
    // again once and uploads again, giving nullopt when the logon fails. Any other error leaves to
    // the caller.
    if (!outcome.error) return outcome.token;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const TalvexServiceException::AuthExpired&) {
        // Only the importing thread logs on again; the upload that met the
        // expiry is made again on its connection, as any later one would be.
        if (!mailbox_.RelogonAfterExpiry(1)) return std::nullopt;
        return mailbox_.UploadWithRelogon(*mail.mime, mail.size, nullptr, 1);
    }
}

void MessageAdder::OnContact(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) {
    SettleAll();  // the batch keeps the order of the items
    const int64_t folderId = FolderIdOf(folder);
    if (SkippedByFolder(folderId)) return;
    const std::vector<int64_t> tags = TagIdsFor(message.Keywords());
    const std::string dateText = message.SubmitDateText();
    std::string invalidMembers;
    MAPI::ContactRecord record = ReadContact(message, folderId, invalidMembers);
    std::optional<std::string> picture = ReadContactPicture(message, folderId);
    // A contact or list whose fields are kept under names the damaged file
    // no longer tells may look empty only for that: it is lost, not left
    // out by rule.
    const bool namesLost = message.LosesNamedValues();
    // A group looks empty when it has no member list; any other contact looks empty when it has no
    // fields and no picture.
    const bool looksEmpty =
        record.IsGroup() ? record.Text(MAPI::ContactField::DList).empty() : record.IsEmpty() && !picture;
    // ItemNotSent throws, so such an item goes no further and is not recorded.
    if (namesLost && looksEmpty)
        ItemNotSent(folder.Name(), message.Subject().value_or(""), MessageCatalog::Text("ERR_NAMED_FIELDS_UNREADABLE"));

    // A picture is the user's data too: a contact that has one is kept.
    if (record.IsEmpty() && !picture) {
        LogMessage("**INFO**: Skipping Empty Contact d(%S) fid(%03d) c(%s %s)", dateText, Low32(folderId),
                   record.Text(MAPI::ContactField::FirstName), record.Text(MAPI::ContactField::LastName));
        // Recorded as done, so a later run skips the contact without reading it again.
        if (!message.SearchKey().empty()) progressLog_.Append(message.SearchKey());
        return;
    }
    if (record.IsGroup()) {
        // When AcceptGroup refuses a group, it has already logged or reported why.
        if (!AcceptGroup(record, invalidMembers, dateText, folderId)) return;
    } else {
        LogMessage("(MI): Batch Adding Contact d(%S) fid(%03d) c(%s %s)", dateText, Low32(folderId),
                   record.Text(MAPI::ContactField::FirstName), record.Text(MAPI::ContactField::LastName));
    }
    QueueContact(message, folder, record, std::move(picture), folderId, tags);
}

MAPI::ContactRecord MessageAdder::ReadContact(MAPI::MapiMessage& message, int64_t folderId,
                                              std::string& invalidMembers) {
    try {
        return MAPI::ToContact(message, session_, invalidMembers);
    } catch (const MAPI::HRException& e) {
        // Thrown on as the walk's own kind of failure, so that it is reported
        // and counted once, and not recorded: the next run tries it again.
        throw TalvexException(Format(MessageCatalog::Text("WARN_CONTACT_UNREADABLE"), NodeIdOf(message.EntryId()),
                                     message.SubmitDateText(), Low32(folderId), static_cast<uint32_t>(e.Result())),
                              "contact_unreadable");
    }
}

std::optional<std::string> MessageAdder::ReadContactPicture(MAPI::MapiMessage& message, int64_t folderId) {
    // The attachment table is asked even when the item's flags do not say it
    // has attachments: writers other than Outlook leave the flag out, and the
    // picture would be lost for nothing.
    try {
        std::shared_ptr<PM::Stream> stream = MAPI::GetContactPicture(message);
        if (!stream) return std::nullopt;
        std::string bytes;
        const PM::HRESULT hr = PM::ReadAll(*stream, bytes);
        // A failed read goes the same way as a failed open: a warning, and the contact is kept
        // without its picture.
        if (PM::Failed(hr)) TALVEX_THROW_HR(hr);
        return bytes;
    } catch (const MAPI::HRException& e) {
        const std::string format = MessageCatalog::Text("WARN_CONTACT_PICTURE_UNREADABLE");
        const uint32_t node = NodeIdOf(message.EntryId());
        const auto hr = static_cast<uint32_t>(e.Result());
        LogMessage("**Warning**: %s", Format(format, node, message.SubmitDateText(), Low32(folderId), hr));
        if (params_.progress)
            params_.progress->ReportWarning(format, node, message.SubmitDateText(), Low32(folderId), hr);
        return std::nullopt;
    }
}

bool MessageAdder::AcceptGroup(const MAPI::ContactRecord& record, const std::string& invalidMembers,
                               const std::string& dateText, int64_t folderId) {
    const std::string& name = record.Text(MAPI::ContactField::Nickname);
    const int32_t fid = Low32(folderId);
    // Members left out are reported as well as logged: the user would
    // otherwise find a shorter list and never learn why.
    auto reportInvalid = [&](const char* key, auto... args) {
        const std::string format = MessageCatalog::Text(key);
        LogMessage("**INFO**: %s", Format(format, args...));
        if (params_.progress) params_.progress->ReportWarning(format, args...);
    };
    // A group whose members all failed to resolve is reported with those members; a plainly empty
    // group is only logged.
    if (record.Text(MAPI::ContactField::DList).empty()) {
        if (invalidMembers.empty())
            LogMessage("**INFO**: Ignoring empty PDL (%s), d(%S) fid(%03d)", name, dateText, fid);
        else reportInvalid("WARN_EMPTY_PDL_CONTACTS", name, dateText, fid, invalidMembers);
        return false;
    }
    if (!invalidMembers.empty()) reportInvalid("WARN_PDL_CONTACTS", invalidMembers, name, dateText, fid);
    else LogMessage("(MI): Batch Adding Group Contact d(%S) fid(%03d) c(%s)", dateText, fid, name);
    return true;
}

void MessageAdder::QueueContact(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, MAPI::ContactRecord& record,
                                std::optional<std::string> picture, int64_t folderId,
                                const std::vector<int64_t>& tags) {
    // The batch byte count covers the record's fields plus any picture bytes.
    uint64_t bytes = record.Total();
    if (picture) {
        const uint64_t size = picture->size();
        Rpc::MemoryStream stream(std::move(*picture));
        // The picture is uploaded first, and its token becomes the contact's Aid field so the
        // contact request refers to it.
        const std::optional<std::string> token =
            Sending(message, folder, [&] { return mailbox_.UploadWithRelogon(stream, size); });
        // Without a token the contact is not queued, and the exception leaves to the walk.
        if (!token) throw TalvexException(MessageCatalog::Text("ERR_NO_UPLOAD_TOKAN_RETURNED"), "contact not added");
        record.Set(MAPI::ContactField::Aid, *token);
        bytes += size;
    }
    std::map<std::string, std::string> fields;
    record.ToAttributes(fields);
    const int64_t requestId = Sending(message, folder, [&] {
        return WithRelogon(mailbox_, [&] { return mailbox_.CreateContact(folderId, fields, tags, targetAccount_); });
    });
    if (requestId < 0) throw TalvexException("The contact could not be added to the batch.", "batch_append_failed");
    batchBytes_ = static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, static_cast<uint64_t>(batchBytes_) + bytes));
    pending_.push_back(Pending(requestId, message, folder, Kind::Contact));
    // Kept so that CheckOwnResponse can tell an empty-contact fault caused by lost names apart
    // from one left out by rule.
    pending_.back().namesLost = message.LosesNamedValues();
    LogMessage("(MI): Batch Added Contact rid(%s)", std::to_string(requestId));
    FlushBatch(false);
}

void MessageAdder::OnNewAppointmentOrTask(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) {
    SettleAll();  // the batch keeps the order of the items
    const int64_t folderId = FolderIdOf(folder);
    const std::string dateText = message.SubmitDateText();
    // When private items are excluded, an item whose flag name cannot be resolved is skipped as
    // well, and only logged.
    if (!params_.importPrivateAppts) {
        const PrivateFlag flag = ReadPrivateFlag(message.Object());
        if (flag.hr != PM::S_OK) {
            LogMessage("%hs. GetIDsFromNames() failed...skipping appt, hr: %x",
                       "MapiMessageImporter::MessageAdder::OnNewAppointmentOrTask", static_cast<uint32_t>(flag.hr));
            return;
        }
        // Dropped without a word to the user: the user chose to keep them private.
        if (flag.isPrivate) {
            LogMessage("Skipping private appointment d(%S) fid(%03d)", dateText, Low32(folderId));
            return;
        }
    }
    // Checked after the private test, so a private item in a skipped folder is still logged as
    // private.
    if (SkippedByFolder(folderId)) return;

    const std::string cls = message.MessageClass().value_or("");
    // Compares the first 15 characters, the length of "IPM.APPOINTMENT", ignoring case; any other
    // class takes the task path.
    const bool isAppointment = strncasecmp(cls.c_str(), "IPM.APPOINTMENT", 15) == 0;
    const std::string subject = message.Subject().value_or("");

    Mail::CalendarItem item;
    item.folderId = Low32(folderId);
    Mail::ConversionContext context(targetAccount_, params_.convertOrganizer, params_.organizerAddresses, &session_);
    Mail::ConversionReport report;
    int32_t result = 0;
    try {
        // Both conversions throw InvalidTimezone for a zone they cannot convert. A nonzero result
        // means the store could not give the item.
        result = isAppointment ? Mail::OOMApptToTalvexAppt(message, item, context, report)
                               : Mail::OOMTaskToTalvexAppt(message, item, context, report);
    } catch (const Mail::InvalidTimezone&) {
        LogMessage("**Warning**:Event skipped, invalid timezone d(%S) fid(%03d)", dateText, Low32(folderId));
        if (params_.progress)
            params_.progress->ReportWarning(MessageCatalog::Text("WARN_INVALID_TIMEZONE"), dateText, Low32(folderId));
        return;
    }
    if (result != 0) {
        // The store could not give the item: the one case the object model
        // would not open it either.
        LogMessage("**Warning**:Unable to process message d(%S) Folder Name - %s", dateText, folder.Name());
        if (params_.progress)
            params_.progress->ReportWarning(MessageCatalog::Text("WARN_COULDNOT_PROCESS"), dateText, folder.Name());
        return;
    }
    ReportConversion(report, dateText, folderId, subject);

    // The item's store size stands in for its request in the batch byte count.
    batchBytes_ = static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, uint64_t(batchBytes_) + message.Size()));
    // Each attachment that has content is uploaded before the request is built. An upload that
    // returns no token leaves an empty id, while one that fails throws as a lost item.
    for (const auto& attachment : Mail::ExtractAttachments(item)) {
        if (!attachment->content) continue;
        attachment->uploadId =
            Sending(message, folder, [&] {
                return mailbox_.UploadWithRelogon(*attachment->content, attachment->size, &attachment->partHeader);
            }).value_or("");
    }
    Mail::BuiltRequest built =
        Mail::BuildCalendarRequest(item, isAppointment ? Mail::kKindAppointment : Mail::kKindTask);
    // A request that cannot be built is skipped with a warning, before anything is added to the
    // batch.
    if (built.status != 0 || !built.request) {
        LogMessage("**Warning**:Request couldn't be created: %d", built.status);
        if (params_.progress) params_.progress->ReportWarning("Event skipped, status: %d", built.status);
        return;
    }
    // A negative id means the batch refused the request.
    const int64_t requestId = mailbox_.AppendToBatch(*built.request);
    if (requestId < 0) throw TalvexException("The item could not be added to the batch.", "batch_append_failed");
    pending_.push_back(Pending(requestId, message, folder, isAppointment ? Kind::Appointment : Kind::Task));
    LogMessage(
        isAppointment ? "(MI): Batch Adding Appointment d(%S) fid(%03d)" : "(MI): Batch Adding Task d(%S) fid(%03d)",
        dateText, Low32(folderId));
    FlushBatch(false);
}

void MessageAdder::ReportConversion(const Mail::ConversionReport& report, const std::string& dateText, int64_t folderId,
                                    const std::string& subject) {
    // Each problem the conversion met becomes a warning; the item itself is still imported.
    for (const std::string& problem : report.problems) {
        LogMessage("**Warning**: %s d(%S) fid(%03d): %s", subject, dateText, Low32(folderId), problem);
        if (params_.progress)
            params_.progress->ReportWarning(MessageCatalog::Text("WARN_APPT_PROBLEM"), dateText, Low32(folderId),
                                            subject, problem);
    }
    // Too many recurrence exceptions are reported only to the progress object, with the count and
    // the configured threshold.
    if (report.tooManyExceptions && params_.progress)
        params_.progress->ReportWarning(
            MessageCatalog::Text("WARN_APPT_TOO_MANY_EXCEPTIONS"), static_cast<int>(report.exceptionCount),
            static_cast<int>(ReadApptExceptionThreshold()), dateText, Low32(folderId), subject);
}

// Each non-forced call counts one item attempted and one item in the batch. With batching off, it
// instead forces a send without counting. A batch goes out when forced, older than
// kBatchMaxAgeDays since the last send, or over kBatchMaxBytes or kBatchMaxItems. An empty batch
// never goes.
void MessageAdder::FlushBatch(bool force) {
    if (!force) {
        if (noBatch_) {
            force = true;
        } else {
            ++statistics_->itemsAttempted;
            ++statistics_->batchItems;
        }
    }
    const double now = clock_();
    // The first call only starts the clock for the age limit.
    if (!lastFlush_) lastFlush_ = now;
    if (pending_.empty()) return;
    const bool overdue = now - *lastFlush_ > kBatchMaxAgeDays;
    if (!force && !overdue && batchBytes_ <= kBatchMaxBytes && pending_.size() <= kBatchMaxItems) return;
    SendBatch();
}

void MessageAdder::SendBatch() {
    ++statistics_->batches;
    LogMessage("(MI): Executing batch request");
    const auto started = std::chrono::steady_clock::now();
    const Rpc::BatchRequest* batch = mailbox_.CurrentBatch();
    // Serialized before sending, for the dumps of a failed exchange.
    const std::string requestXml = batch ? batch->Serialize() : std::string();

    std::optional<Rpc::Response> answer;
    bool batchFailed = false;
    std::string batchFailure;
    try {
        // An expired login is passed on to the caller, not counted as a lost batch.
        answer.emplace(WithRelogon(mailbox_, [&] { return mailbox_.ExecuteBatch(targetAccount_); }));
    } catch (const TalvexServiceException::AuthExpired&) {
        throw;
    } catch (const Rpc::RpcException& e) {
        // The connection's own retries are behind this: the batch is lost,
        // and every item in it is named, left unrecorded for the next run.
        LogMessage("**Error**: BatchRequest failed: %s", e.Text());
        LogMessage("(MI): %d items were not imported to the server", static_cast<int>(pending_.size()));
        batchFailed = true;
        batchFailure = e.Text(true);
        ++failedItems_;
    } catch (const TalvexException& e) {
        LogMessage("**Error**: BatchRequest caused soap fault %s %s", e.Code(), e.Message());
        LogMessage("(MI): %d items were not imported to the server", static_cast<int>(pending_.size()));
        if (params_.progress) {
            params_.progress->ReportError(MessageCatalog::Text("ERR_BATCH_SOAPFAULT"), e.Code(), e.Message(),
                                          static_cast<int>(pending_.size()));
        }
        batchFailed = true;
        batchFailure = e.Message();
        ++failedItems_;
    }
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() / 100;
    LogMessage("(MI): Got response (%d ms)", static_cast<int>(elapsed / 10000));

    // Faults in the answer dump the whole exchange once for the batch; each failed item adds its
    // own dump below.
    if (!batchFailed && Rpc::HasFaults(*answer)) {
        LogMessage("(MI): ERROR - error(s) detected in the server response");
        DumpExchange(++gDumpCounter, requestXml, *answer);
    }

    // Bodies dumped while this batch was built. Those that KeepUploadedBody does not keep are
    // deleted once the answers are read.
    std::set<std::string> dumpedFiles = mailbox_.TakeDumpedFiles();
    std::optional<Rpc::BatchAnswer> results;
    if (!batchFailed) results.emplace(mailbox_.ReadBatch(*answer));
    bool stopped = false;
    // Items are checked in batch order. Once ThresholdReached() holds, later items are still
    // recorded when the server took them, but are no longer reported or dumped.
    for (const PendingItem& item : pending_) {
        if (batchFailed) {
            ReportNotImported(item.folder, item.subject, batchFailure);
            // Only items before the threshold are saved as .msg files.
            if (!stopped) SaveItemAsMessageFile(item, gDumpCounter);
        } else if (!stopped) {
            CheckOwnResponse(item, *answer, *results, requestXml, dumpedFiles);
        } else {
            // Past the threshold nothing more is reported, but what the server
            // took is still recorded, so that the next run does not add it twice.
            try {
                results->ItemResult(static_cast<uint64_t>(item.requestId), AnswerKindOf(item.kind));
                if (!item.searchKey.empty()) progressLog_.Append(item.searchKey);
                ++statistics_->itemsImported;
            } catch (const TalvexException&) {}
        }
        if (ThresholdReached()) stopped = true;
    }
    pending_.clear();
    for (const std::string& base : dumpedFiles) ::unlink((base + ".eml").c_str());
    // A fresh batch for the next items, started only after the old batch's answers are read.
    mailbox_.BeginBatch();

    // elapsed is already in 100 ns ticks, the unit RecordBatch expects.
    statistics_->RecordBatch(elapsed, batchBytes_, statistics_->batchItems);
    batchBytes_ = 0;
    lastFlush_ = clock_();
    // Thrown only after every item of the batch is accounted for, so nothing the server took goes
    // unrecorded.
    if (ThresholdReached()) throw TalvexException(MessageCatalog::Text("ERR_TOO_MANYMP"), kAdderThresholdCode);
}

MessageAdder::PendingItem MessageAdder::Pending(int64_t requestId, const MAPI::MapiMessage& message,
                                                const MAPI::MapiFolder& folder, Kind kind) const {
    // Keeps what is needed to name the item and reopen it after the message object is gone.
    return {requestId, message.EntryId(), message.SearchKey(), kind, folder.Name(), message.Subject().value_or("")};
}

void MessageAdder::ReportNotImported(const std::string& folder, const std::string& subject, const std::string& reason) {
    const std::string format = MessageCatalog::Text("ERR_ITEM_NOT_SENT");
    LogMessage("**Error**: %s", Format(format, subject, folder, reason));
    if (params_.progress) {
        params_.progress->ReportError(format, subject, folder, reason);
        // The item is also counted as lost in the progress object.
        params_.progress->CountLostItems(1);
    }
}

// Reports the item, counts it as attempted and throws kItemReportedCode, which SettleFront treats
// as an item already handled.
void MessageAdder::ItemNotSent(const std::string& folder, const std::string& subject, const std::string& reason) {
    ReportNotImported(folder, subject, reason);
    ++statistics_->itemsAttempted;
    throw TalvexException(reason, kItemReportedCode);
}

template <class Work>
auto MessageAdder::Sending(const MAPI::MapiMessage& message, const MAPI::MapiFolder& folder, Work&& work)
    -> decltype(work()) {
    return SendingAs(
        folder.Name(), [&] { return message.Subject().value_or(""); }, std::forward<Work>(work));
}

// Runs work, turning transport failures and the upload refusals coded "message not added" or
// "contact not added" into a reported lost item that throws kItemReportedCode. Expired logins and
// other faults pass through unchanged. name is called only on failure.
template <class Name, class Work>
auto MessageAdder::SendingAs(const std::string& folder, Name&& name, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const TalvexServiceException::AuthExpired&) {
        throw;
    } catch (const Rpc::RpcException& e) {
        ItemNotSent(folder, name(), e.Text(true));
    } catch (const TalvexException& e) {
        // Upload refusals and answers without an id; other faults belong to the batch.
        if (e.Code() != "message not added" && e.Code() != "contact not added") throw;
        ItemNotSent(folder, name(), e.Message());
    }
}

Rpc::ItemKind MessageAdder::AnswerKindOf(Kind kind) {
    switch (kind) {
    case Kind::Contact: return Rpc::ItemKind::Contact;
    case Kind::Appointment: return Rpc::ItemKind::Appointment;
    case Kind::Task: return Rpc::ItemKind::Task;
    case Kind::Mail: break;
    }
    // Mail, and any value outside the switch, answers as a message.
    return Rpc::ItemKind::Message;
}

void MessageAdder::CheckOwnResponse(const PendingItem& item, const Rpc::Response& answer,
                                    const Rpc::BatchAnswer& results, const std::string& requestXml,
                                    std::set<std::string>& dumpedFiles) {
    const std::string rid = std::to_string(item.requestId);
    try {
        // ItemResult throws when the server refused this request id. On success the search key is
        // recorded and failedItems_ is reset to 0.
        results.ItemResult(static_cast<uint64_t>(item.requestId), AnswerKindOf(item.kind));
        if (!item.searchKey.empty()) progressLog_.Append(item.searchKey);
        ++statistics_->itemsImported;
        failedItems_ = 0;
        return;
    } catch (const TalvexException& e) {
        LogMessage("(MI): Rid %s failed: (%s) (%s)", rid, e.Code(), e.Message());
        SaveItemAsMessageFile(item, gDumpCounter);
        DumpExchange(++gDumpCounter, requestXml, answer);
        // With message logging on, the uploaded body of a failed mail is kept instead of deleted.
        if (params_.messageLogging && item.kind == Kind::Mail) KeepUploadedBody(item, requestXml, dumpedFiles);
        // A contact the server finds empty is left out by rule, unless its
        // fields were lost with the file's map of names.
        if (e.Message() == kEmptyContactFault && !item.namesLost) {
            LogMessage("**Warning**: Unable to add message %s: %s", rid, e.Message());
            if (params_.progress)
                params_.progress->ReportWarning(MessageCatalog::Text("ERR_ADD_MSG"), rid, e.Message());
        } else {
            if (params_.progress) {
                params_.progress->ReportError(MessageCatalog::Text("ERR_ADD_MSG"), rid, e.Message());
                params_.progress->CountLostItems(1);
            }
            ++failedItems_;
        }
    }
}

void MessageAdder::KeepUploadedBody(const PendingItem& item, const std::string& requestXml,
                                    std::set<std::string>& dumpedFiles) {
    // The request XML is parsed again to find the upload id that this mail's request referred to.
    const Rpc::Response request(requestXml, false);
    const std::string query = Format("//mail:AddMsgRequest[@%s=\"%s\"]//mail:m",
                                     Rpc::RequestIdAttribute(params_.serverVersion), std::to_string(item.requestId));
    const auto aid = request.Attribute(query, "aid");
    if (!aid) return;
    const std::string base = DumpDirectory(params_) + "/" + Rpc::DumpFileName(*aid);
    LogMessage("Request Failed, uploaded file is saved as: %s", base + ".eml");
    // Erasing it from dumpedFiles keeps SendBatch from deleting the .eml file.
    dumpedFiles.erase(base);
}

void MessageAdder::SaveItemAsMessageFile(const PendingItem& item, int dumpNumber) {
    const std::string path =
        DumpDirectory(params_) + "/" + std::to_string(dumpNumber) + "-" + HexBytes(item.entryId) + ".msg";
    uint32_t type = 0;
    std::shared_ptr<PM::Unknown> object;
    // Nothing is saved when the entry cannot be reopened or is not a message.
    if (session_.Object().OpenEntry(item.entryId, PM::MAPI_BEST_ACCESS, type, object) != PM::S_OK) return;
    auto message = std::dynamic_pointer_cast<PM::Message>(object);
    if (message && Platform::Msg::SaveMessageFile(*message, path) == PM::S_OK)
        LogMessage("(MI): The MAPI message was logged to %s: ", path);
}

// Both files share the dump number, and each is logged only when it was written.
void MessageAdder::DumpExchange(int dumpNumber, const std::string& requestXml, const Rpc::Response& answer) {
    const std::string dumps = DumpDirectory(params_);
    const std::string requestPath = dumps + "/" + std::to_string(dumpNumber) + "-request.xml";
    const std::string responsePath = dumps + "/" + std::to_string(dumpNumber) + "-response.xml";
    if (WriteText(requestPath, requestXml))
        LogMessage("(MI): ERROR - The SOAP request  was logged to:  %s", requestPath);
    if (WriteText(responsePath, answer.Document()->Serialize()))
        LogMessage("(MI): ERROR - The SOAP response was logged to:  %s", responsePath);
}

}  // namespace Talvex
