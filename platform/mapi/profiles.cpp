/*
 * Keeps MAPI profiles as text files of key=value lines, read by Load and written whole by Save.
 * ProfileAdmin lists, creates and deletes those files. ServiceAdmin edits the services of one
 * profile: each call loads the file, changes it and saves it again. MAPILogonEx hands a
 * ProfileSession a copy of the profile as it stood at logon. The session opens each PST store once
 * and caches it by path. A store backend registered for a path takes precedence over reading the
 * file.
 */
#include "platform/mapi/profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"
#include "platform/mapi/row_table.h"
#include "platform/mapi/store_objects.h"
#include "platform/os/process_identity.h"

namespace Talvex::Platform::Mapi {

namespace {

// ProfileNames takes its length as sizeof minus the terminator.
constexpr char kSuffix[] = ".profile";

// pstPath stays empty until ConfigureMsgService sets it, and sessions skip services without one.
struct ServiceEntry {
    std::string uid;  // 16 bytes
    std::string serviceName;
    std::string displayName;
    std::string pstPath;
};

struct Profile {
    std::string name;
    bool isDefault = false;
    std::vector<ServiceEntry> services;
    // The process that created the profile; none in profiles of older versions.
    std::optional<Os::ProcessIdentity> owner;
};

// In file names only letters, digits, '_' and '-' stay plain. In values every byte below 0x20, '%'
// and 0x7F is escaped, so a newline cannot split a key=value line. For example "a b" becomes
// "a%20b" as a file name but stays "a b" as a value.
std::string Escape(const std::string& s, bool forFileName) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool plain = forFileName ? (std::isalnum(c) || c == '_' || c == '-') : (c >= 0x20 && c != '%' && c != 0x7F);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// Decodes %XX only when two hex digits follow; any other '%' is copied as it is.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// For example "My Mail" maps to ProfileDirectory() + "/My%20Mail.profile".
std::string ProfilePath(const std::string& name) { return ProfileDirectory() + "/" + Escape(name, true) + kSuffix; }

// Creates each path component in turn from the root, with mode 0700. A component that already
// exists counts as success and keeps its mode.
bool MakeDirectories(const std::string& dir) {
    std::string partial;
    std::stringstream ss(dir);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The owner is created by the first owner-* key, so a file without such lines leaves it empty.
Os::ProcessIdentity& Owner(Profile& p) {
    if (!p.owner) p.owner.emplace();
    return *p.owner;
}

// Resets p and takes the name from the argument; the file's own name= line is ignored. Lines
// without '=' and unknown keys are skipped. service-name, display-name and pst-path attach to the
// latest service= line and are dropped before the first one.
HRESULT Load(const std::string& name, Profile& p) {
    std::ifstream in(ProfilePath(name));
    if (!in) return MAPI_E_NOT_FOUND;
    p = Profile{};
    p.name = name;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = Unescape(line.substr(eq + 1));
        if (key == "default") p.isDefault = value == "1";
        else if (key == "owner-pid") Owner(p).pid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "owner-start") Owner(p).startTicks = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "owner-boot") Owner(p).bootId = value;
        else if (key == "service") p.services.push_back({value, {}, {}, {}});
        else if (!p.services.empty() && key == "service-name") p.services.back().serviceName = value;
        else if (!p.services.empty() && key == "display-name") p.services.back().displayName = value;
        else if (!p.services.empty() && key == "pst-path") p.services.back().pstPath = value;
    }
    return S_OK;
}

// Writes the profile under a name of this process's own and moves it into
// place: readers see the whole file or none. `create` refuses to replace a
// profile that exists, also one that another process made a moment ago.
HRESULT Save(const Profile& p, bool create = false) {
    if (!MakeDirectories(ProfileDirectory())) return MAPI_E_NO_ACCESS;
    std::ostringstream out;
    out << "# Talvex MAPI profile\n";
    out << "name=" << Escape(p.name, false) << "\n";
    out << "default=" << (p.isDefault ? "1" : "0") << "\n";
    if (p.owner) {
        out << "owner-pid=" << p.owner->pid << "\n";
        out << "owner-start=" << p.owner->startTicks << "\n";
        out << "owner-boot=" << Escape(p.owner->bootId, false) << "\n";
    }
    for (const auto& s : p.services) {
        out << "service=" << Escape(s.uid, false) << "\n";
        out << "service-name=" << Escape(s.serviceName, false) << "\n";
        out << "display-name=" << Escape(s.displayName, false) << "\n";
        out << "pst-path=" << Escape(s.pstPath, false) << "\n";
    }
    std::string path = ProfilePath(p.name);
    // The process id in the temp name keeps two processes from writing the same temporary file.
    std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    // O_NOFOLLOW refuses a symbolic link planted at the temporary path.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return MAPI_E_NO_ACCESS;
    std::string text = out.str();
    // A short write counts as failure, and a failed close fails the save too.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    // link, unlike rename, fails with EEXIST when the target exists, which is how create refuses
    // to replace a profile. The temporary file is removed either way.
    if (ok && create) {
        const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
        const int err = errno;
        ::unlink(tmp.c_str());
        if (linked) return S_OK;
        return err == EEXIST ? MAPI_E_NO_ACCESS : MAPI_E_NOT_ENOUGH_DISK;
    }
    // rename swaps the new file in whole over any old one.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return MAPI_E_NOT_ENOUGH_DISK;
    }
    return S_OK;
}

// A missing directory gives an empty list. A file named just ".profile" is skipped because the
// name must be longer than the suffix. Names are unescaped and sorted.
std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    DIR* d = ::opendir(ProfileDirectory().c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string f = e->d_name;
        size_t n = sizeof(kSuffix) - 1;
        if (f.size() > n && f.compare(f.size() - n, n, kSuffix) == 0)
            names.push_back(Unescape(f.substr(0, f.size() - n)));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Sixteen bytes, from four 32-bit random values taken low byte first.
std::string NewUid() {
    std::random_device rd;
    std::string uid;
    for (int i = 0; i < 4; ++i) {
        uint32_t v = rd();
        for (int k = 0; k < 4; ++k) uid.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    return uid;
}

bool IsPstService(const std::string& name) { return name == kPstServiceName || name == "MSPST MS"; }

// Each row loader holds its own copy of the row's properties.
std::shared_ptr<Table> TableOf(std::vector<PropMap> rows, std::vector<uint32_t> columns) {
    std::vector<RowLoader> loaders;
    for (auto& r : rows)
        loaders.push_back([r](PropMap& props) {
            props = r;
            return S_OK;
        });
    return std::make_shared<RowTable>(std::move(loaders), std::move(columns), nullptr);
}

// Holds only the profile name. Sessions already logged on keep their copy and do not see these
// edits.
class ServiceAdmin : public MsgServiceAdmin {
public:
    explicit ServiceAdmin(std::string profile) : profile_(std::move(profile)) {}

    HRESULT CreateMsgService(const std::string& service, const std::string& displayName, uint32_t,
                             uint32_t flags) override {
        if (flags & ~SERVICE_UI_ALLOWED) return MAPI_E_UNKNOWN_FLAGS;
        // Only the PST provider can be added, and it starts without a PST path.
        if (!IsPstService(service)) return MAPI_E_NOT_FOUND;
        Profile p;
        HRESULT hr = Load(profile_, p);
        if (Failed(hr)) return hr;
        p.services.push_back({NewUid(), service, displayName, {}});
        return Save(p);
    }

    HRESULT GetMsgServiceTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        Profile p;
        HRESULT hr = Load(profile_, p);
        if (Failed(hr)) return hr;
        std::vector<PropMap> rows;
        for (const auto& s : p.services) {
            PropMap r;
            SetProp(r, PropValue::String(PR_SERVICE_UID, s.uid));
            SetProp(r, PropValue::String(PR_DISPLAY_NAME_W, s.displayName));
            SetProp(r, PropValue::String(PR_SERVICE_NAME_W, s.serviceName));
            SetProp(r, PropValue::String(PR_INSTANCE_KEY, s.uid));
            rows.push_back(r);
        }
        out = TableOf(rows, {PR_SERVICE_UID, PR_DISPLAY_NAME_W, PR_SERVICE_NAME_W, PR_INSTANCE_KEY});
        return S_OK;
    }

    // Only PR_PST_PATH and PR_PST_PATH_W are used, and the last one given wins. The profile is
    // saved even when props holds neither.
    HRESULT ConfigureMsgService(const std::string& serviceUid, uint32_t, uint32_t flags,
                                const std::vector<PropValue>& props) override {
        if (flags & ~SERVICE_UI_ALLOWED) return MAPI_E_UNKNOWN_FLAGS;
        Profile p;
        HRESULT hr = Load(profile_, p);
        if (Failed(hr)) return hr;
        for (auto& s : p.services) {
            if (s.uid != serviceUid) continue;
            for (const auto& v : props) {
                if (v.tag == PR_PST_PATH || v.tag == PR_PST_PATH_W) s.pstPath = v.s;
            }
            return Save(p);
        }
        return MAPI_E_NOT_FOUND;
    }

    HRESULT DeleteMsgService(const std::string& serviceUid) override {
        Profile p;
        HRESULT hr = Load(profile_, p);
        if (Failed(hr)) return hr;
        auto before = p.services.size();
        // Removes every entry with that uid. When none matches, nothing is saved.
        std::erase_if(p.services, [&](const ServiceEntry& s) { return s.uid == serviceUid; });
        return p.services.size() == before ? MAPI_E_NOT_FOUND : Save(p);
    }

private:
    std::string profile_;
};

class ProfileAdmin : public ProfAdmin {
public:
    // Profiles that fail to load are left out. The display-name tag follows MAPI_UNICODE.
    // PR_INSTANCE_KEY is set on rows but is not among the columns.
    HRESULT GetProfileTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<PropMap> rows;
        for (const auto& name : ProfileNames()) {
            Profile p;
            if (Failed(Load(name, p))) continue;
            PropMap r;
            SetProp(r, PropValue::String((flags & MAPI_UNICODE) ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, name));
            SetProp(r, PropValue::Bool(PR_DEFAULT_PROFILE, p.isDefault));
            SetProp(r, PropValue::String(PR_INSTANCE_KEY, name));
            rows.push_back(r);
        }
        out = TableOf(rows, {(flags & MAPI_UNICODE) ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE});
        return S_OK;
    }

    HRESULT CreateProfile(const std::string& name, const std::string&, uint32_t, uint32_t flags) override {
        if (flags & ~(MAPI_DEFAULT_SERVICES | MAPI_DIALOG | MAPI_UNICODE)) return MAPI_E_UNKNOWN_FLAGS;
        // The stat check catches the common case; Save with create still refuses if another
        // process creates the file in between. The first profile ever made becomes the default.
        if (name.empty() || name.size() > 64) return MAPI_E_INVALID_PARAMETER;
        struct stat st {};
        if (::stat(ProfilePath(name).c_str(), &st) == 0) return MAPI_E_NO_ACCESS;  // exists
        Profile p;
        p.name = name;
        p.isDefault = ProfileNames().empty();
        p.owner = Os::CurrentProcess();
        return Save(p, true);
    }

    HRESULT DeleteProfile(const std::string& name, uint32_t flags) override {
        if (flags) return MAPI_E_UNKNOWN_FLAGS;
        if (name.empty()) return MAPI_E_INVALID_PARAMETER;
        // Any unlink failure is reported as MAPI_E_NOT_FOUND.
        return ::unlink(ProfilePath(name).c_str()) == 0 ? S_OK : MAPI_E_NOT_FOUND;
    }

    HRESULT AdminServices(const std::string& name, const std::string&, uint32_t, uint32_t flags,
                          std::shared_ptr<MsgServiceAdmin>& out) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        Profile p;
        // Loads only to check that the profile exists.
        HRESULT hr = Load(name, p);
        if (Failed(hr)) return hr;
        out = std::make_shared<ServiceAdmin>(name);
        return S_OK;
    }
};

std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::shared_ptr<StoreBackend>>& Registry() {
    static std::map<std::string, std::shared_ptr<StoreBackend>> r;
    return r;
}

// Returns the shared pointer taken under the lock, so a later unregister does not drop a backend a
// caller is using.
std::shared_ptr<StoreBackend> RegisteredBackend(const std::string& path) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(path);
    return it == Registry().end() ? nullptr : it->second;
}

class ProfileSession : public Session {
public:
    explicit ProfileSession(Profile profile) : profile_(std::move(profile)) {}

    // Services without a PST path are skipped. Only the first listed store gets PR_DEFAULT_STORE
    // true.
    HRESULT GetMsgStoresTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<PropMap> rows;
        bool first = true;
        for (const auto& s : profile_.services) {
            if (!IsPstService(s.serviceName) || s.pstPath.empty()) continue;
            PropMap r;
            SetProp(r, PropValue::String(PR_ENTRYID, MakePstStoreEntryId(s.pstPath)));
            SetProp(r, PropValue::String(PR_DISPLAY_NAME_W, s.displayName));
            SetProp(r, PropValue::Bool(PR_DEFAULT_STORE, first));
            SetProp(r, PropValue::String(PR_MDB_PROVIDER, kPstProviderUid));
            SetProp(r, PropValue::String(PR_INSTANCE_KEY, s.uid));
            SetProp(r, PropValue::Long(PR_OBJECT_TYPE, MAPI_STORE));
            rows.push_back(r);
            first = false;
        }
        out = TableOf(rows, {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEFAULT_STORE, PR_MDB_PROVIDER});
        return S_OK;
    }

    // Checks run in order: flags, logoff, entry-id decoding, membership in the profile, then write
    // access. MDB_WRITE is a known flag but is refused because stores are read-only.
    HRESULT OpenMsgStore(const EntryId& storeEntryId, uint32_t flags, std::shared_ptr<MsgStore>& out) override {
        out.reset();
        constexpr uint32_t known = MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL | MDB_ONLINE |
                                   MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS;
        if (flags & ~known) return MAPI_E_UNKNOWN_FLAGS;
        if (loggedOff_) return MAPI_E_INVALID_OBJECT;
        auto path = PathOfPstStoreEntryId(storeEntryId);
        if (!path) return MAPI_E_INVALID_ENTRYID;
        if (!InProfile(*path)) return MAPI_E_NOT_FOUND;
        if (flags & MDB_WRITE) return MAPI_E_NO_ACCESS;
        return StoreFor(*path, out);
    }

    // Tries one-off ids first, then store ids, then PST entry ids. A PST entry id goes to the
    // profile store whose PR_RECORD_KEY equals the key in the id; stores that fail to open are
    // skipped.
    HRESULT OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                      std::shared_ptr<Unknown>& out) override {
        out.reset();
        objType = 0;
        if (loggedOff_) return MAPI_E_INVALID_OBJECT;
        if (IsOneOffEntryId(entryId)) {
            std::shared_ptr<MailUser> user;
            HRESULT hr = OpenOneOff(entryId, user);
            if (Failed(hr)) return hr;
            out = user;
            objType = MAPI_MAILUSER;
            return S_OK;
        }
        if (auto path = PathOfPstStoreEntryId(entryId)) {
            std::shared_ptr<MsgStore> store;
            HRESULT hr = InProfile(*path) ? StoreFor(*path, store) : MAPI_E_NOT_FOUND;
            if (Failed(hr)) return hr;
            out = store;
            objType = MAPI_STORE;
            return S_OK;
        }
        std::string key;
        Nid nid = 0;
        if (!ParsePstEntryId(entryId, key, nid)) return MAPI_E_UNKNOWN_ENTRYID;
        for (const auto& s : profile_.services) {
            if (!IsPstService(s.serviceName) || s.pstPath.empty()) continue;
            std::shared_ptr<MsgStore> store;
            if (Failed(StoreFor(s.pstPath, store))) continue;
            PropValue rk;
            if (GetOneProp(*store, PR_RECORD_KEY, rk) == S_OK && rk.s == key)
                return store->OpenEntry(entryId, flags, objType, out);
        }
        return MAPI_E_UNKNOWN_ENTRYID;
    }

    HRESULT CompareEntryIDs(const EntryId& a, const EntryId& b, uint32_t, bool& same) override {
        same = SameEntryId(a, b);
        return S_OK;
    }

    // Drops cached stores; every later open returns MAPI_E_INVALID_OBJECT.
    HRESULT Logoff(uint32_t) override {
        stores_.clear();
        loggedOff_ = true;
        return S_OK;
    }

private:
    // Exact string match on the configured PST path.
    bool InProfile(const std::string& path) const {
        for (const auto& s : profile_.services)
            if (IsPstService(s.serviceName) && s.pstPath == path) return true;
        return false;
    }

    // A backend registered for the path is preferred over opening the file. Failures are not
    // cached, so a later call tries again. The registry is consulted only on the first open of a
    // path in this session.
    HRESULT StoreFor(const std::string& path, std::shared_ptr<MsgStore>& out) {
        auto it = stores_.find(path);
        if (it != stores_.end()) {
            out = it->second;
            return S_OK;
        }
        if (auto backend = RegisteredBackend(path)) {
            out = OpenStoreOver(backend, MakePstStoreEntryId(path));
        } else {
            HRESULT hr = OpenPstStore(path, out);
            if (Failed(hr)) return hr;
        }
        stores_[path] = out;
        return S_OK;
    }

    Profile profile_;
    std::map<std::string, std::shared_ptr<MsgStore>> stores_;
    bool loggedOff_ = false;
};

}  // namespace

// Also false when the profile cannot be loaded; ownedHere is cleared before any check.
bool ProfileOwnerRunning(const std::string& profileName, bool* ownedHere) {
    if (ownedHere) *ownedHere = false;
    Profile p;
    if (Failed(Load(profileName, p)) || !p.owner) return false;
    if (ownedHere) *ownedHere = *p.owner == Os::CurrentProcess();
    return Os::IsRunning(*p.owner);
}

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, or /tmp when
// HOME is unset.
std::string ProfileDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') base = xdg;
    else if (const char* home = std::getenv("HOME")) base = std::string(home) + "/.config";
    else base = "/tmp";
    return base + "/talvex/profiles";
}

HRESULT MAPIAdminProfiles(uint32_t flags, std::shared_ptr<ProfAdmin>& out) {
    if (flags) return MAPI_E_UNKNOWN_FLAGS;
    out = std::make_shared<ProfileAdmin>();
    return S_OK;
}

HRESULT MAPILogonEx(uintptr_t, const std::string& profileName, const std::string&, uint32_t flags,
                    std::shared_ptr<Session>& out) {
    constexpr uint32_t known = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_ALLOW_OTHERS | MAPI_EXPLICIT_PROFILE |
                               MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NO_MAIL | MAPI_SERVICE_UI_ALWAYS |
                               MAPI_PASSWORD_UI | MAPI_TIMEOUT_SHORT | MAPI_UNICODE;
    out.reset();
    if (flags & ~known) return MAPI_E_UNKNOWN_FLAGS;
    std::string name = profileName;
    // With no name and MAPI_USE_DEFAULT, every profile is scanned. If several are marked default,
    // the last in sorted order wins.
    if (name.empty() && (flags & MAPI_USE_DEFAULT)) {
        for (const auto& n : ProfileNames()) {
            Profile p;
            if (Load(n, p) == S_OK && p.isDefault) name = n;
        }
    }
    Profile p;
    if (name.empty() || Failed(Load(name, p))) return MAPI_E_LOGON_FAILED;
    out = std::make_shared<ProfileSession>(std::move(p));
    return S_OK;
}

// A new registration for the same path replaces the old backend.
void RegisterStoreForPath(const std::string& path, std::shared_ptr<StoreBackend> backend) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry()[path] = std::move(backend);
}

void UnregisterStoreForPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(path);
}

}  // namespace Talvex::Platform::Mapi
