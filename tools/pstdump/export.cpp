/*
 * Writes one PST item as a MIME .eml file and an Outlook .msg file. ExportItem first claims both
 * names with exclusive creation, so existing files are never touched. It then runs Convert inside
 * a ScratchConfig, a private temporary directory that two environment variables point to while it
 * lives. Convert builds the item's entry id from the PST's record key, creates a MAPI profile for
 * the file, logs on, resolves named properties from the root folder, opens the item, and writes
 * both files. Any problem unlinks both claimed files and is returned as text; "" means success.
 */
#include "tools/pstdump/export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "core/log_directory.h"
#include "platform/mapi/entry_ids.h"
#include "platform/msg/message_file.h"
#include "platform/pst/pst.h"
#include "store/folder_walk.h"
#include "store/mapi_message.h"
#include "store/message_to_mime.h"
#include "store/named_props.h"
#include "store/store.h"

namespace Talvex::PstDump {
namespace {

namespace PM = Platform::Mapi;

// Outlook 2010, as qvr-import announces itself.
constexpr int kClientVersion = 14;

// A private directory for the profile and the settings file of one export,
// named in the environment for as long as it lives.
class ScratchConfig {
public:
    // If mkdtemp fails, dir_ stays empty, the environment is left alone and Ok() is false. Earlier
    // values are saved, absence included, before they are overwritten.
    ScratchConfig() {
        std::string pattern = TemporaryDirectory() + "/pstdump-XXXXXX";
        if (mkdtemp(pattern.data())) dir_ = pattern;
        if (dir_.empty()) return;
        for (const char* name : {"XDG_CONFIG_HOME", "TALVEX_REGISTRY"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        setenv("TALVEX_REGISTRY", (dir_ + "/registry.reg").c_str(), 1);
    }
    // Puts each variable back, unsetting those that were absent, and then removes the directory.
    // Removal errors go into `ec` and are ignored.
    ~ScratchConfig() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    bool Ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Claims `path` for us: false (with the reason) when it exists or cannot be made.
bool Claim(const std::string& path, std::string& problem) {
    // O_EXCL makes the open fail when the path already exists, which gives the "exists" message.
    // The file is left empty at mode 0600 for WriteAll to fill.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem =
            path + ": " + (errno == EEXIST ? std::string("exists; choose another name with -o") : strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

bool WriteAll(const std::string& path, const std::string& bytes, std::string& problem) {
    // Opens without O_CREAT, so the file must already exist from Claim. Interrupted writes are
    // retried and short writes go on from `done`. A zero-byte write stops the loop and the call
    // fails.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = fd >= 0 && done == bytes.size() && close(fd) == 0;
    if (!ok) problem = path + ": " + strerror(errno);
    return ok;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string Convert(const std::string& pstPath, uint32_t nid, const std::string& eml, const std::string& msg) {
    auto pst = Pst::Store::Open(pstPath);
    if (!pst) return pstPath + ": " + pst.error().ToString();
    const std::string entryId = PM::MakePstEntryId(pst->RecordKey(), nid);

    std::string profile;
    // The profile is removed at the end whatever happens inside the session block.
    if (!MAPI::CreatePstProfile(pstPath, true, kClientVersion, profile))
        return "cannot create a profile for " + pstPath;
    std::string problem;
    {
        MAPI::Session session;
        try {
            session.Logon(profile);
            MAPI::Store store;
            session.OpenDefaultStore(store);
            // The named properties the conversion reads, resolved as the import's walk does.
            MAPI::MapiFolder root;
            store.GetRootFolder(root);
            MAPI::NamedProps::Init(root.Object());

            uint32_t type = 0;
            std::shared_ptr<PM::Unknown> object;
            // If OpenEntry fails, or the object is not a message, `message` is null and the node
            // is reported as not an item.
            auto message = PM::Succeeded(session.Object().OpenEntry(entryId, PM::MAPI_BEST_ACCESS, type, object))
                               ? std::dynamic_pointer_cast<PM::Message>(object)
                               : nullptr;
            if (!message) {
                problem = "node " + Hex(nid) + " is not an item (pstdump --items FILE lists the items)";
            } else {
                MAPI::MapiMessage item;
                item.Initialize(message);
                // The .msg file is written only when the .eml was written in full. `problem` holds
                // the first failure.
                if (WriteAll(eml, MAPI::ToMimeText(item, session), problem)) {
                    std::string why;
                    if (Platform::Msg::SaveMessageFile(*message, msg, &why) != PM::S_OK) problem = msg + ": " + why;
                }
            }
        } catch (const MAPI::HRException& e) {
            problem = "node " + Hex(nid) + ": reading the item failed with result " + Hex(uint32_t(e.Result())) +
                      " at " + e.File() + ":" + std::to_string(e.Line());
        } catch (const std::exception& e) {
            problem = "node " + Hex(nid) + ": " + e.what();
        }
        // Logs off on success and after a caught exception alike.
        if (session.IsLoggedOn()) session.Logoff();
    }
    MAPI::DeleteProfile(profile);
    return problem;
}

}  // namespace

std::string ExportItem(const std::string& pstPath, uint32_t nid, const std::string& base) {
    const std::string eml = base + ".eml", msg = base + ".msg";
    std::string problem;
    if (!Claim(eml, problem)) return problem;
    // If the second name cannot be claimed, the first is unlinked so that no empty file is left
    // behind.
    if (!Claim(msg, problem)) {
        unlink(eml.c_str());
        return problem;
    }
    ScratchConfig scratch;
    // `scratch` lives until the function returns, so the environment is restored and the directory
    // removed only after Convert and any unlinking.
    problem =
        scratch.Ok() ? Convert(pstPath, nid, eml, msg) : "cannot create a scratch directory in " + TemporaryDirectory();
    if (!problem.empty()) {
        unlink(eml.c_str());
        unlink(msg.c_str());
    }
    return problem;
}

}  // namespace Talvex::PstDump
