/*
 * Runs one PST import without importing: it logs on to the PST store and the server as a real
 * import does, replicates the folder tree in dry-run mode, then walks the items with a Counter
 * instead of a message adder. The first walk fills the folder map and the list of folders to
 * import, and the second walk reads both. Counts per folder, items already imported, folders that
 * would be created and problems are joined into a text that is logged and returned, and the
 * outcome's numbers are filled from them.
 */
#include "app/dry_run.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/log.h"
#include "core/log_directory.h"
#include "import/folder_map.h"
#include "import/folder_tree_replicator.h"
#include "import/mapi_message_importer.h"
#include "import/progress_log.h"
#include "rpc/mailbox.h"
#include "store/folder_walk.h"
#include "store/store.h"

namespace Talvex::App {
namespace {

// tooLarge stays out of Total so it is reported on its own; callers add it back when asking
// whether a folder has anything at all.
struct Counts {
    int mails = 0, contacts = 0, calendar = 0, tasks = 0, tooLarge = 0;
    int Total() const { return mails + contacts + calendar + tasks; }
};

// The second walk's handler in a dry run: counts instead of importing, with
// the message adder's decisions (item switches, folders left out, the size
// limit, the progress log).
class Counter : public MAPI::IItemHandler {
public:
    Counter(const ImportParams& params, const FolderMap& folders, ProgressLog* progressLog)
        : params_(params), folders_(folders), progressLog_(progressLog) {}

    bool BeginFolder(const MAPI::MapiFolder&, const MAPI::MapiFolder*) override { return true; }
    void EndFolder(const MAPI::MapiFolder&) override {}
    // An empty search key or a missing log always counts the item; a key found in the copied log
    // is counted in skipped and refused.
    bool IsItemWanted(const std::string& searchKey) override {
        if (searchKey.empty() || !progressLog_ || !progressLog_->Contains(searchKey)) return true;
        ++skipped;
        return false;
    }
    void OnMail(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override {
        if (!params_.importMails || LeftOut(folder)) return;
        // Both kNoMessageSizeLimit and 0 become 0, meaning no limit; with a limit of 1000, a
        // 1500-byte mail goes to tooLarge and a 1000-byte one to mails.
        const uint32_t limit = params_.maxMessageSize == kNoMessageSizeLimit ? 0 : params_.maxMessageSize;
        if (limit != 0 && message.Size() > limit) ++byFolder[folder.Path()].tooLarge;
        else ++byFolder[folder.Path()].mails;
    }
    void OnMeetingRequest(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override {
        // Meeting requests count as mails, under the mail switch and the size limit.
        OnMail(message, folder);
    }
    void OnContact(MAPI::MapiMessage&, const MAPI::MapiFolder& folder) override {
        if (params_.importContacts && !LeftOut(folder)) ++byFolder[folder.Path()].contacts;
    }
    void OnNewAppointmentOrTask(MAPI::MapiMessage& message, const MAPI::MapiFolder& folder) override {
        if (LeftOut(folder)) return;
        // Appointments and tasks arrive through one callback and are told apart by IsTask, each
        // under its own switch.
        if (message.IsTask()) {
            if (params_.importTasks) ++byFolder[folder.Path()].tasks;
        } else if (params_.importCalendar) {
            ++byFolder[folder.Path()].calendar;
        }
    }

    std::map<std::string, Counts> byFolder;
    int skipped = 0;

private:
    bool LeftOut(const MAPI::MapiFolder& folder) const {
        // A folder missing from the map gets -1, so it is never left out; only the server's trash
        // and junk folders are, when their switches are off.
        const int64_t id = folders_.Find(folder.EntryId()).value_or(-1);
        return (id == kServerTrashId && !params_.importDeletedItems) || (id == kServerJunkId && !params_.importJunk);
    }

    const ImportParams& params_;
    const FolderMap& folders_;
    ProgressLog* progressLog_;
};

// Joins the nonzero counts with commas, e.g. 3 mails and 1 task give "3 mails, 1 tasks"; all zero
// gives "".
std::string CountsText(const Counts& c) {
    std::string text;
    auto add = [&text](int n, const char* what) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + what;
    };
    add(c.mails, "mails");
    add(c.contacts, "contacts");
    add(c.calendar, "calendar items");
    add(c.tasks, "tasks");
    add(c.tooLarge, "mails too large to import");
    return text;
}

// A copy of the PST's progress log to read, so that the dry run never
// changes the one the real import uses. Removed with the object.
class ProgressLogCopy {
public:
    // A copy is made only when earlier imports are to be skipped and the original log exists; if
    // mkdtemp, the copy or Open fails, Log() returns null and every item counts as new.
    explicit ProgressLogCopy(const ImportParams& params) {
        const std::string original = ProgressLogPath(params, params.pstBaseName);
        struct stat st {};
        if (!params.ignorePreviouslyImported || stat(original.c_str(), &st) != 0) return;
        std::string pattern = TemporaryDirectory() + "/qvr-import-dry-run-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
        if (!mkdtemp(pattern.data())) return;
        directory_ = pattern;
        std::error_code ec;
        std::filesystem::copy_file(original, directory_ + "/" + std::filesystem::path(original).filename().string(),
                                   ec);
        if (ec) return;
        ImportParams copy = params;
        // With logDirectory pointed at the temporary directory, Open finds the copy under the
        // original file name.
        copy.logDirectory = directory_;
        log_.Open(copy, params.pstBaseName);
    }
    ~ProgressLogCopy() {
        // The log is closed before its directory is removed; the error_code overload keeps
        // remove_all from throwing in the destructor.
        log_.Close();
        std::error_code ec;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ec);
    }
    ProgressLog* Log() { return log_.IsOpen() ? &log_ : nullptr; }

private:
    std::string directory_;
    ProgressLog log_;
};

}  // namespace

std::string DryRunPst(ImportParams& params, PstOutcome& outcome) {
    MAPI::Session session;
    MAPI::Store store;
    std::vector<std::string> wouldCreate;
    std::vector<MAPI::MapiFolder> foldersToImport;
    FolderMap folderMap;
    ProgressLogCopy progressLog(params);
    // The counter keeps references to params and folderMap; folderMap is empty here and filled by
    // the replicator before the counting walk reads it.
    Counter counter(params, folderMap, progressLog.Log());
    try {
        session.Logon(params.profileName);
        session.OpenDefaultStore(store);
        // Counting another store than the PST asked for would report the wrong items, so this
        // stops the run.
        if (std::string problem; !store.IsStoreOf(params.pstPath, problem))
            throw TalvexException(Format("%s is not the store that was opened: %s", params.pstPath, problem),
                                  "wrong_store");
        const ImportServer server = ChooseImportServer(params);
        Rpc::Mailbox mailbox(ImportEndpoint(params, server.host, server.port), params);
        if (!mailbox.Logon(params.authAccount, params.password))
            throw TalvexException("The server returned no authentication token.", "auth_token_missing");
        {
            FolderTreeReplicator replicator(store, folderMap, foldersToImport, mailbox, params, params.targetAccount);
            replicator.SetDryRun(&wouldCreate);
            replicator.Prepare();
            MAPI::MapiFolder root;
            store.GetRootFolder(root);
            MAPI::MailboxScanner(params).ScanFolder(1, session, store, root, nullptr, replicator);
        }
        MAPI::MailboxScanner scanner(params);
        scanner.Scan(session, store, counter, foldersToImport);
        if (scanner.ErrorCount() > 0)
            outcome.errors.push_back(Format("%d items could not be read (see the log)", scanner.ErrorCount()));
    } catch (const MAPI::HRException& e) {
        outcome.errors.push_back(Format("the PST could not be read: result %x at %s:%d",
                                        static_cast<uint32_t>(e.Result()), e.File(), e.Line()));
    } catch (const Rpc::RpcException& e) {
        outcome.errors.push_back(e.Text(true));
    } catch (const TalvexException& e) {
        outcome.errors.push_back(e.Message());
    }
    // Logoff and profile removal run both after success and after a caught error.
    session.Logoff();
    MAPI::DeleteProfile(params.profileName);

    Counts total;
    std::string text = Format("Dry run: %s into %s would bring in:\n", outcome.pst, params.targetAccount);
    for (const auto& [path, counts] : counter.byFolder) {
        // Too-large mails count as something to report, so a folder holding only those is still
        // listed.
        if (counts.Total() + counts.tooLarge == 0) continue;
        text += Format("  %s: %s\n", path, CountsText(counts));
        total.mails += counts.mails;
        total.contacts += counts.contacts;
        total.calendar += counts.calendar;
        total.tasks += counts.tasks;
        total.tooLarge += counts.tooLarge;
    }
    if (total.Total() + total.tooLarge == 0) text += "  nothing\n";
    if (counter.skipped > 0) text += Format("  already imported by an earlier run: %d items\n", counter.skipped);
    for (const std::string& folder : wouldCreate) text += Format("  would create the folder %s\n", folder);
    for (const std::string& error : outcome.errors) text += Format("  problem: %s\n", error);
    // found adds too-large mails and skipped items, e.g. 10 counted, 2 too large and 3 skipped
    // give 15; failed counts problems, not items.
    outcome.found = total.Total() + total.tooLarge + counter.skipped;
    outcome.skipped = counter.skipped;
    outcome.failed = static_cast<int32_t>(outcome.errors.size());
    LogMessage("%s", text);
    return text;
}

}  // namespace Talvex::App
