#pragma once
// Accounts, their mailboxes, authentication tokens and pending uploads.
// Not thread-safe: the server serializes access with one lock.
#include "tools/talvex-sim/blob.h"
#include "tools/talvex-sim/config.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Talvex::Sim {

inline constexpr int64_t kRootFolder = 1;
inline constexpr int64_t kInbox = 2;
inline constexpr int64_t kContactsFolder = 7;
inline constexpr int64_t kCalendarFolder = 10;
inline constexpr int64_t kTasksFolder = 15;

struct Folder {
    int64_t id = 0;
    std::string name;
    int64_t parent = 0;
    std::string view;
    int color = 0;
    std::string flags;
};

struct Tag {
    int64_t id = 0;
    std::string name;
    int color = 0;
};

struct Message {
    int64_t id = 0;
    int64_t folder = 0;
    std::string flags;
    std::vector<int64_t> tags;
    int64_t date = 0;
    std::shared_ptr<Blob> mime;
};

struct Contact {
    int64_t id = 0;
    int64_t folder = 0;
    std::vector<int64_t> tags;
    std::map<std::string, std::string> attrs;
    std::vector<std::string> members;
};

struct CalendarItem {
    int64_t id = 0;
    int64_t folder = 0;
    std::string kind;  // "appointment" or "task"
    std::string uid;
    std::string xml;  // the request element as the client sent it
    std::vector<std::shared_ptr<Blob>> attachments;
    // Per default, except and cancel element: the instants of its dates.
    nlohmann::json components = nlohmann::json::array();
};

struct Mailbox {
    std::vector<Folder> folders;
    std::vector<Tag> tags;
    std::vector<Message> messages;
    std::vector<Contact> contacts;
    std::vector<CalendarItem> calendar;
    int64_t nextItemId = 257;
    int64_t nextTagId = 64;

    const Folder* FindFolder(int64_t id) const;
    const Tag* FindTag(int64_t id) const;
};

struct Account {
    std::string id;
    std::string name;
    std::string domain;
    std::string password;
    bool admin = false;
    bool domainAdmin = false;
    int64_t quota = 0;
    int64_t used = 0;
    Mailbox box;

    bool AdminCapable() const { return admin || domainAdmin; }
    // Whether this account's credentials may act on the other account's mailbox.
    bool MayAccess(const Account& other) const;
};

struct Upload {
    std::string aid;
    std::string owner;  // name of the account whose token uploaded it
    std::shared_ptr<Blob> blob;
    std::string filename;
    std::string contentType;
};

enum class TokenState { kUnknown, kExpired, kValid };

class Store {
public:
    explicit Store(const SimConfig& config);

    // By name (ignoring case; a bare local part means the first domain) or by id.
    Account* FindAccount(const std::string& key, const std::string& by = "name");
    const DomainConfig* FindDomain(const std::string& name) const;

    std::string IssueToken(const Account& account);
    // Counts one request against the token; fills account when valid.
    TokenState UseToken(const std::string& token, Account** account);

    std::string AddUpload(const std::string& owner, std::shared_ptr<Blob> blob, const std::string& filename,
                          const std::string& contentType);
    // The upload when it exists and belongs to owner; it stays registered.
    std::shared_ptr<Upload> FindUpload(const std::string& aid, const std::string& owner) const;
    void ConsumeUpload(const std::string& aid);

    nlohmann::json State() const;
    const std::vector<std::unique_ptr<Account>>& Accounts() const { return accounts_; }

private:
    struct Session {
        std::string account;
        std::chrono::steady_clock::time_point issued;
        int64_t requests = 0;
    };

    const SimConfig& config_;
    std::vector<std::unique_ptr<Account>> accounts_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::shared_ptr<Upload>> uploads_;
    uint64_t tokenCounter_ = 0;
    uint64_t uploadCounter_ = 0;
};

}  // namespace Talvex::Sim
