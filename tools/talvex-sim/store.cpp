/*
 * Builds every account from the configuration, with fixed system folders plus seeded folders and
 * tags, and keeps the sessions behind issued tokens and the uploads waiting to be used. Account
 * ids and token text come from SHA-256 digests, so ids repeat for the same configured names across
 * runs. UseToken counts each use and applies the configured expiry limits before looking the owner
 * up again by name. State renders everything as JSON, with blobs reduced to size and digest.
 */
#include "tools/talvex-sim/store.h"

#include "tools/talvex-sim/text_util.h"

namespace Talvex::Sim {
namespace {

std::string UuidFrom(const std::string& seed) {
    // Takes the first 32 characters of the digest in 8-4-4-4-12 groups, so equal seeds always give
    // equal ids.
    const std::string h = Sha256::Of(seed);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

std::string DomainOf(const std::string& name) {
    const size_t at = name.rfind('@');
    return at == std::string::npos ? "" : name.substr(at + 1);
}

void AddSystemFolders(Mailbox& box) {
    // System folders have fixed ids; the root is its own parent and the others sit under it.
    // Seeded folders and tags then take ids from nextItemId and nextTagId.
    box.folders = {
        {kRootFolder, "USER_ROOT", kRootFolder, "", 0, ""},
        {kInbox, "Inbox", 1, "", 0, ""},
        {3, "Trash", 1, "", 0, ""},
        {4, "Junk", 1, "", 0, ""},
        {5, "Sent", 1, "", 0, ""},
        {6, "Drafts", 1, "", 0, ""},
        {kContactsFolder, "Contacts", 1, "contact", 0, ""},
        {kCalendarFolder, "Calendar", 1, "appointment", 0, ""},
        {kTasksFolder, "Tasks", 1, "task", 0, ""},
    };
}

int64_t FolderByPath(const Mailbox& box, const std::string& path) {
    int64_t current = kRootFolder;
    if (path.empty()) return current;
    // Each segment is looked up among the current folder's children. An empty segment, as from a
    // leading slash or "a//b", never matches because no folder name is blank, so the result is -1.
    for (const std::string& part : Split(path, '/')) {
        int64_t found = -1;
        for (const Folder& f : box.folders)
            if (f.parent == current && f.id != kRootFolder && EqualsIgnoreCase(f.name, part)) found = f.id;
        if (found < 0) return -1;
        current = found;
    }
    return current;
}

nlohmann::json TagsJson(const std::vector<int64_t>& tags) {
    nlohmann::json out = nlohmann::json::array();
    for (int64_t t : tags) out.push_back(t);
    return out;
}

}  // namespace

const Folder* Mailbox::FindFolder(int64_t id) const {
    for (const Folder& f : folders)
        if (f.id == id) return &f;
    return nullptr;
}

const Tag* Mailbox::FindTag(int64_t id) const {
    for (const Tag& t : tags)
        if (t.id == id) return &t;
    return nullptr;
}

bool Account::MayAccess(const Account& other) const {
    // The account itself and any global admin always pass; a domain admin passes only for accounts
    // in the same domain, compared ignoring case.
    if (&other == this || admin) return true;
    return domainAdmin && EqualsIgnoreCase(domain, other.domain);
}

Store::Store(const SimConfig& config) : config_(config) {
    for (const AccountConfig& c : config.accounts) {
        for (const auto& existing : accounts_)
            if (EqualsIgnoreCase(existing->name, c.name)) throw ConfigError("account " + c.name + " is listed twice");
        auto a = std::make_unique<Account>();
        a->name = c.name;
        // Seeded from the case-folded name, so the id does not change with the name's case.
        a->id = UuidFrom("account:" + FoldCase(c.name));
        a->domain = DomainOf(c.name);
        a->password = c.password;
        a->admin = c.admin;
        a->domainAdmin = c.domainAdmin;
        a->quota = c.quota;
        a->used = c.used;
        AddSystemFolders(a->box);
        for (const FolderSeed& seed : c.folders) {
            // Seeds are applied in order, so a parent path must name a system folder or a seed
            // listed earlier.
            const int64_t parent = FolderByPath(a->box, seed.parent);
            if (parent < 0)
                throw ConfigError("account " + c.name + ": folder parent \"" + seed.parent + "\" not found");
            if (!IsValidItemName(seed.name)) throw ConfigError("account " + c.name + ": invalid folder name");
            a->box.folders.push_back({a->box.nextItemId++, seed.name, parent, seed.view, 0, ""});
        }
        for (const TagSeed& seed : c.tags) {
            if (!IsValidItemName(seed.name)) throw ConfigError("account " + c.name + ": invalid tag name");
            a->box.tags.push_back({a->box.nextTagId++, seed.name, seed.color});
        }
        accounts_.push_back(std::move(a));
    }
}

Account* Store::FindAccount(const std::string& key, const std::string& by) {
    if (by == "id") {
        for (auto& a : accounts_)
            if (a->id == key) return a.get();
        return nullptr;
    }
    std::string name = key;
    // A bare local part gets the first configured domain, so "bob" is looked up as "bob@" plus
    // that domain; with no domains it is compared as given.
    if (name.find('@') == std::string::npos && !config_.domains.empty()) name += "@" + config_.domains.front().name;
    for (auto& a : accounts_)
        if (EqualsIgnoreCase(a->name, name)) return a.get();
    return nullptr;
}

const DomainConfig* Store::FindDomain(const std::string& name) const {
    for (const DomainConfig& d : config_.domains)
        if (EqualsIgnoreCase(d.name, name)) return &d;
    return nullptr;
}

std::string Store::IssueToken(const Account& account) {
    // The counter makes each token differ even for the same account; the token is "0_" plus the
    // first 40 characters of the digest.
    const std::string token = "0_" + Sha256::Of(account.id + ":" + std::to_string(++tokenCounter_)).substr(0, 40);
    sessions_[token] = {account.name, std::chrono::steady_clock::now(), 0};
    return token;
}

TokenState Store::UseToken(const std::string& token, Account** account) {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return TokenState::kUnknown;
    Session& s = it->second;
    // The use is counted before the limits are checked: with expireTokensAfterRequests set to 3,
    // uses one to three pass and the fourth gives kExpired.
    ++s.requests;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.issued);
    const FaultConfig& f = config_.faults;
    // The session is never removed and its count and age only grow, so once expired a token stays
    // expired.
    if ((f.expireTokensAfterRequests > 0 && s.requests > f.expireTokensAfterRequests) ||
        (f.expireTokensAfterSeconds > 0 && age.count() >= f.expireTokensAfterSeconds * 1000) ||
        (config_.tokenLifetimeMs > 0 && age.count() >= config_.tokenLifetimeMs))
        return TokenState::kExpired;
    *account = FindAccount(s.account);
    // The session stores only the account name; if that name finds no account, the token counts as
    // unknown.
    return *account ? TokenState::kValid : TokenState::kUnknown;
}

std::string Store::AddUpload(const std::string& owner, std::shared_ptr<Blob> blob, const std::string& filename,
                             const std::string& contentType) {
    const uint64_t n = ++uploadCounter_;
    // The counter appears in both halves; the middle is the first 8 characters of an id derived
    // from the owner name.
    const std::string aid =
        UuidFrom("upload:" + std::to_string(n)) + ":" + UuidFrom("owner:" + owner).substr(0, 8) + std::to_string(n);
    uploads_[aid] = std::make_shared<Upload>(Upload{aid, owner, std::move(blob), filename, contentType});
    return aid;
}

std::shared_ptr<Upload> Store::FindUpload(const std::string& aid, const std::string& owner) const {
    auto it = uploads_.find(aid);
    // A missing id and someone else's upload both return null, so callers cannot tell them apart;
    // owners compare ignoring case.
    if (it == uploads_.end() || !EqualsIgnoreCase(it->second->owner, owner)) return nullptr;
    return it->second;
}

void Store::ConsumeUpload(const std::string& aid) { uploads_.erase(aid); }

nlohmann::json Store::State() const {
    using json = nlohmann::json;
    json accounts = json::object();
    for (const auto& a : accounts_) {
        const Mailbox& box = a->box;
        json folders = json::array(), tags = json::array(), messages = json::array(), contacts = json::array(),
             calendar = json::array();
        for (const Folder& f : box.folders)
            folders.push_back(
                {{"id", f.id}, {"name", f.name}, {"parent", f.parent}, {"view", f.view}, {"color", f.color}});
        for (const Tag& t : box.tags) tags.push_back({{"id", t.id}, {"name", t.name}, {"color", t.color}});
        for (const Message& m : box.messages)
            messages.push_back({{"id", m.id},
                                {"folder", m.folder},
                                {"flags", m.flags},
                                {"tags", TagsJson(m.tags)},
                                {"date", m.date},
                                {"size", m.mime->Size()},
                                {"sha256", m.mime->Sha256Hex()}});
        for (const Contact& c : box.contacts)
            contacts.push_back({{"id", c.id},
                                {"folder", c.folder},
                                {"tags", TagsJson(c.tags)},
                                {"attrs", c.attrs},
                                {"members", c.members}});
        for (const CalendarItem& c : box.calendar) {
            json attachments = json::array();
            for (const auto& blob : c.attachments)
                attachments.push_back({{"size", blob->Size()}, {"sha256", blob->Sha256Hex()}});
            calendar.push_back({{"id", c.id},
                                {"folder", c.folder},
                                {"kind", c.kind},
                                {"uid", c.uid},
                                {"xml", c.xml},
                                {"attachments", attachments},
                                {"components", c.components}});
        }
        accounts[a->name] = {{"used", a->used},      {"folders", folders},   {"tags", tags},
                             {"messages", messages}, {"contacts", contacts}, {"calendar", calendar}};
    }
    return {{"accounts", accounts}, {"pendingUploads", uploads_.size()}};
}

}  // namespace Talvex::Sim
