/*
 * Starts the simulator with the fixed test accounts, writes the qvr-import configuration that
 * targets it, and reads its state JSON. StartSim and ConfigXml build their texts by plain string
 * concatenation, so the inserted pieces must already be valid JSON or XML fragments. FolderPath
 * walks the folders' parent links and names a folder; MailsByFolder and the tests build on it.
 * StoredSubject reads a message's Subject from its stored MIME.
 */
#include "sim_setup.h"

#include <regex>

#include "tools/talvex-sim/config.h"

namespace Talvex::E2E {

using nlohmann::json;

std::unique_ptr<Sim::SimServer> StartSim(const std::string& extra, int port, const std::string& userSettings) {
    // userSettings lands just before the closing brace of the user's account object, and extra
    // after the accounts array at the top level.
    Sim::SimConfig config = Sim::ParseConfigText(
        R"({"domains": [{"name": "example.com"}],
            "accounts": [{"name": "user@example.com", "password": "pw")" +
        userSettings + R"(},
                         {"name": "other@example.com", "password": "pw2"},
                         {"name": "admin@example.com", "password": "apw", "admin": true}])" +
        extra + "}");
    config.port = port;
    auto sim = std::make_unique<Sim::SimServer>(config);
    sim->Start();
    return sim;
}

std::string ConfigXml(const ConfigParts& p) {
    std::string xml = "<QVRImport>\n<Account name='user'><userName>user@example.com</userName>";
    // An empty password leaves the element out entirely. Values are not escaped, so they must be
    // valid XML text.
    if (!p.password.empty()) xml += "<password>" + p.password + "</password>";
    xml += p.accountExtra;
    xml +=
        "</Account>\n<Account name='admin'><userName>admin@example.com</userName><password>apw</password></Account>\n";
    // The literal <sslEnabled>0</sslEnabled> is searched for and replaced by tests that turn on
    // TLS.
    xml += "<Server name='sim'><serverName>127.0.0.1</serverName><port>" + std::to_string(p.port) +
           "</port><sslEnabled>0</sslEnabled></Server>\n";
    xml += "<Options name='o'>" + p.options + "</Options>\n<Data name='d'>";
    for (const std::string& pst : p.psts) xml += "<PST>" + pst + "</PST>";
    xml += "</Data>\n" + p.import + "\n</QVRImport>\n";
    return xml;
}

const json& Mailbox(const json& state, const std::string& account) { return state.at("accounts").at(account); }

std::string FolderPath(const json& mailbox, int64_t id) {
    std::map<int64_t, std::pair<std::string, int64_t>> folders;
    for (const json& f : mailbox.at("folders"))
        folders[f.at("id").get<int64_t>()] = {f.at("name").get<std::string>(), f.at("parent").get<int64_t>()};
    std::string path;
    // Id 1 is the root and ends the walk, as do an unknown id and 64 steps. For example, folder 5
    // "Sub" with parent 3 "Inbox" with parent 1 gives "/Inbox/Sub". Id 1 itself gives "".
    for (int guard = 0; id != 1 && folders.count(id) && guard < 64; ++guard) {
        path = "/" + folders[id].first + path;
        id = folders[id].second;
    }
    return path;
}

std::map<std::string, size_t> MailsByFolder(const json& mailbox) {
    std::map<std::string, size_t> counts;
    // Messages whose folder resolves to the root are counted under "".
    for (const json& m : mailbox.at("messages")) ++counts[FolderPath(mailbox, m.at("folder").get<int64_t>())];
    return counts;
}

std::string StoredSubject(const Sim::SimServer& sim, const std::string& account, int64_t messageId) {
    const auto mime = sim.MessageMime(account, messageId);
    if (!mime) return "";
    static const std::regex kSubject("(?:^|\r\n)Subject: ([^\r\n]*)");
    std::smatch match;
    // Only the header block before the first blank line is searched. Without a blank line, find
    // returns npos and the whole MIME text is used.
    const std::string head = mime->substr(0, mime->find("\r\n\r\n"));
    return std::regex_search(head, match, kSubject) ? match[1].str() : "";
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace Talvex::E2E
