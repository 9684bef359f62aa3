/*
 * Loads the import configuration and turns one Import element at a time into ImportParams. The
 * constructor reads the file (a regular file within kMaxConfigBytes, retried in the working
 * directory when it is not found) and parses it. Init then checks the root, selects the complete
 * Import elements with a fixed XPath expression and validates their references. LoadImportNode
 * takes one element's names, after which CheckFields, ServerAddress, TargetUserName and GetPstList
 * read through them. Referenced elements are found by their name attribute, the first of a name
 * winning. ParseStartDate and ParsePort are shared with the configuration check.
 */
#include "app/config_xml.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "app/console.h"
#include "core/catalog.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/directory/dc_discovery.h"
#include "platform/directory/ldap_directory.h"
#include "platform/text/ascii.h"
#include "platform/xml/node.h"
#include "platform/xml/xpath.h"

namespace Talvex::App {
namespace {

constexpr const char* kRootName = "QVRImport";
// Taken when the port text is empty or 0.
constexpr int kDefaultTlsPort = 443;

// Selects the Import elements that carry a complete set of attributes. The
// expression is fixed: no value from the file is ever inserted into it.
constexpr const char* kImportExpression =
    "Import[(@AuthAccount and @AdminPort and @AdminSSLEnabled and @Options and @TargetAccount and @Data and "
    "@Server) or (not(@AuthAccount) and @Options and @TargetAccount and @Data and @Server)]";

// Matches an element by exact, case-sensitive name; a null node never matches.
bool IsElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The first child element of that name. Null in gives null out, so lookups chain without checks.
xmlNodePtr FirstChild(xmlNodePtr parent, const char* name) {
    if (!parent) return nullptr;
    for (xmlNodePtr child = parent->children; child; child = child->next)
        if (IsElement(child, name)) return child;
    return nullptr;
}

// A path of child names separated by '/', e.g. "ADLookup/ADServer".
xmlNodePtr Descend(xmlNodePtr node, const std::string& path) {
    // Each part goes one level down through FirstChild, and a missing step ends with null.
    // "ADLookup/ADServer" takes the first ADLookup, then its first ADServer.
    size_t start = 0;
    while (node && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        node = FirstChild(node, part.c_str());
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return node;
}

// The login name of the real user id, else $USER, else an empty name.
std::string CurrentUserName() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// At most 9 digits keeps std::stol and std::stoul within range; an empty part fails.
bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
constexpr uint64_t kFileTimePerSecond = 10000000ull;

}  // namespace

// Opens and closes at once, only to learn whether the file can be opened for reading. The reason
// goes to *error when error is given.
bool ProbeFile(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// Gives midnight UTC of the date as 100 ns ticks since 1601-01-01. Example: "1970-01-02" is 86400
// s past the Unix epoch, so 116444736000000000 + 864000000000 = 116445600000000000.
std::optional<uint64_t> ParseStartDate(const std::string& text) {
    std::string month, day, year;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        // ISO 8601: YYYY-MM-DD.
        year = text.substr(0, 4);
        month = text.substr(5, 2);
        day = text.substr(8, 2);
    } else {
        // The documented form: month, day and year separated by "/".
        size_t first = text.find('/');
        size_t last = text.rfind('/');
        // Exactly two slashes are needed. "1/31/2020" splits at 1 and 4 into "1", "31" and "2020";
        // "1/31" and "1/3/1/2020" fail.
        if (first == std::string::npos || first == last || text.find('/', first + 1) != last) return std::nullopt;
        month = text.substr(0, first);
        day = text.substr(first + 1, last - first - 1);
        year = text.substr(last + 1);
    }
    // This also rejects empty parts and signs, e.g. "2020-0a-31" or "-1/2/2020".
    if (!AllDigits(month) || !AllDigits(day) || !AllDigits(year)) return std::nullopt;
    long y = std::stol(year);
    unsigned m = static_cast<unsigned>(std::stoul(month)), d = static_cast<unsigned>(std::stoul(day));
    if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1) return std::nullopt;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The day is checked against the month's length, with February 29 only in leap years:
    // 2/29/2000 passes and 2/29/1900 fails.
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm midnight{};
    midnight.tm_year = static_cast<int>(y - 1900);
    midnight.tm_mon = static_cast<int>(m - 1);
    midnight.tm_mday = static_cast<int>(d);
    // timegm reads the fields as UTC. Dates before 1970 give negative seconds, hence the signed
    // arithmetic before the final cast.
    const int64_t seconds = timegm(&midnight);
    return static_cast<uint64_t>(static_cast<int64_t>(kFileTimeUnixEpoch) +
                                 seconds * static_cast<int64_t>(kFileTimePerSecond));
}

// Fills text with the whole file, or leaves it empty and sets error. errorNumber is nonzero only
// when the open failed, which lets the constructor tell a missing file from an unusable one.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error,
                     int* errorNumber) {
    if (errorNumber) *errorNumber = 0;
    text.clear();
    error.clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errorNumber) *errorNumber = errno;
        error = std::strerror(errno);
        return false;
    }
    // The type and size are checked on the open descriptor, so the file judged is the file read.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) error = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) error = "it is a directory, not a file";
    else if (S_ISFIFO(st.st_mode)) error = "it is a named pipe (FIFO), not a regular file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) error = "it is a device, not a regular file";
    else if (S_ISSOCK(st.st_mode)) error = "it is a socket, not a regular file";
    else if (!S_ISREG(st.st_mode)) error = "it is not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > maxBytes)
        error = Format("it is larger than %d MiB (%s bytes)", static_cast<int>(maxBytes / (1024 * 1024)),
                       std::to_string(st.st_size));
    ok = error.empty();
    // The size is checked again while reading: a file may grow after fstat.
    char buffer[65536];
    // Reads until end of file; EINTR retries, while other errors and growth past maxBytes stop
    // with a message.
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(n) > maxBytes) {
            error = Format("it is larger than %d MiB", static_cast<int>(maxBytes / (1024 * 1024)));
            ok = false;
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    // Nothing partial is returned on failure.
    if (!ok) text.clear();
    return ok;
}

// Surrounding white space is trimmed. Empty text or "0" gives 443. More than five characters, any
// non-digit (a sign too) or a value above 65535 gives nothing. " 8443 " gives 8443, while "70000"
// gives nothing.
std::optional<int> ParsePort(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return kDefaultTlsPort;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const std::string digits = text.substr(first, last - first + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int port = std::stoi(digits);
    if (port > 65535) return std::nullopt;
    return port == 0 ? kDefaultTlsPort : port;
}

// On failure loadError_ holds the message that Init reports, and document_ stays empty.
ConfigXMLParser::ConfigXMLParser(const std::string& path, const std::string& currentDirectory) : path_(path) {
    std::string error;
    int errorNumber = 0;
    if (!ReadRegularFile(path_, kMaxConfigBytes, text_, error, &errorNumber)) {
        LogMessage("%s:%s", error, path_);
        // Only a file that is not there is looked for elsewhere; one that is
        // there but cannot be used is reported as it is.
        if (errorNumber != ENOENT) {
            loadError_ = Format("The configuration file %s cannot be used: %s", path_, error);
            return;
        }
        // Retries with the last part of the path in currentDirectory: "/etc/app/import.xml" with
        // "/home/u" tries "/home/u/import.xml".
        LogMessage("Again searching the file in the current working directory : %s", currentDirectory);
        size_t slash = path.find_last_of('/');
        path_ = currentDirectory + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
        LogMessage("New Config XML Path : %s", path_);
        if (!ReadRegularFile(path_, kMaxConfigBytes, text_, error, &errorNumber)) {
            LogMessage("%s:%s", error, path_);
            // When the second file is missing too, the message names the path as given, otherwise
            // the one that failed. path_ then goes back to the given path.
            loadError_ = errorNumber == ENOENT ? Format("The configuration file %s cannot be used: %s", path, error)
                                               : Format("The configuration file %s cannot be used: %s", path_, error);
            path_ = path;
            return;
        }
    }
    Xml::Document::ParseError parseError;
    document_ = Xml::Document::Parse(text_, parseError);
    // A parse failure reports libxml2's line, column and reason through loadError_.
    if (document_.Empty()) {
        LogMessage("Provided configuration file is not in correct format.");
        loadError_ = Format("The configuration file %s is not well-formed XML: line %d, column %d: %s", path_,
                            parseError.line, parseError.column, parseError.reason);
    }
}

// The first root child of that kind whose name attribute equals name; an element without a name
// attribute never matches. Gives null while root_ is unset.
xmlNodePtr ConfigXMLParser::Named(const char* element, const std::string& name) const {
    if (!root_) return nullptr;
    for (xmlNodePtr child = root_->children; child; child = child->next)
        if (IsElement(child, element) && Xml::GetAttribute(child, "name") == name) return child;
    return nullptr;
}

// Takes the element kind, its name, then a '/' path below it. Gives nothing when any step is
// missing or the root is not QVRImport; an element that is present but empty gives "".
std::optional<std::string> ConfigXMLParser::Value(const char* element, const std::string& name,
                                                  const char* child) const {
    if (!IsElement(root_, kRootName)) return std::nullopt;
    xmlNodePtr node = Descend(Named(element, name), child);
    if (!node) return std::nullopt;
    return Xml::NodeText(node);
}

// An absent or empty option gives defaultValue; otherwise its leading integer decides, nonzero
// meaning on.
bool ConfigXMLParser::Flag(const char* child, bool defaultValue) const {
    std::optional<std::string> text = OptionValue(child);
    if (!text || text->empty()) return defaultValue;
    return LeadingInteger(*text) != 0;
}

// Must run before the readers: it sets root_ and imports_, which Named, Value and LoadImportNode
// use.
bool ConfigXMLParser::Init(std::string& error) {
    error.clear();
    if (document_.Empty()) {
        // The constructor's own message takes precedence over the catalogue text.
        error = loadError_.empty() ? MessageCatalog::Text("ERR_INIT_XMLDOM") : loadError_;
        return false;
    }
    root_ = document_.Root();
    if (!root_) {
        error = MessageCatalog::Text("ERR_GET_DOCELEMENT");
        return false;
    }
    if (!IsElement(root_, kRootName)) {
        // Nothing would be read from it, and the run would fail later with
        // an empty server name; the file is simply not a configuration.
        error = Format(
            "The configuration file %s has the root element <%s>; an import configuration starts "
            "with <%s>",
            path_, reinterpret_cast<const char*>(root_->name), kRootName);
        // With root_ null, Value and GetPstList read nothing.
        root_ = nullptr;
        return false;
    }
    Xml::XPath xpath(document_, {});
    // Elements lacking a required attribute are not selected at all, so they are never reported
    // here.
    auto selected = xpath.Select(kImportExpression, root_);
    if (!selected) {
        error = MessageCatalog::Text("ERR_IMPORTNODE");
        return false;
    }
    imports_ = *selected;
    if (imports_.empty()) {
        LogMessage("Invalid file : No import node in the XML");
        error = "No import node found";
        return false;
    }
    // The first invalid element makes Init fail for all of them.
    for (xmlNodePtr import : imports_)
        if (!ValidateImport(import, error)) return false;
    return true;
}

// Each attribute is checked as it is met; any attribute outside these four kinds is passed over.
bool ConfigXMLParser::ValidateImport(xmlNodePtr import, std::string& error) const {
    for (xmlAttrPtr attr = import->properties; attr; attr = attr->next) {
        const char* attrName = reinterpret_cast<const char*>(attr->name);
        std::string value = Xml::GetAttribute(import, attrName).value_or("");
        if (!std::strcmp(attrName, "AuthAccount") || !std::strcmp(attrName, "TargetAccount")) {
            // FirstChild of a null Named result is null, so a missing Account and an Account
            // without userName fail alike.
            if (!FirstChild(Named("Account", value), "userName")) {
                error = MessageCatalog::Text("ERR_ACCOUNTNODE") + value;
                return false;
            }
        } else if (!std::strcmp(attrName, "Options")) {
            xmlNodePtr options = Named("Options", value);
            xmlNodePtr lookup = FirstChild(options, "ADLookup");
            // An Options element needs no child, but an ADLookup in it must hold an ADServer.
            if (!options || (lookup && !FirstChild(lookup, "ADServer"))) {
                error = MessageCatalog::Text("ERR_OPTIONS_NODE") + value;
                return false;
            }
        } else if (!std::strcmp(attrName, "Data")) {
            if (!FirstChild(Named("Data", value), "PST")) {
                error = MessageCatalog::Text("ERR_DATA_NODE") + value;
                return false;
            }
        } else if (!std::strcmp(attrName, "Server")) {
            if (!FirstChild(Named("Server", value), "serverName")) {
                error = MessageCatalog::Text("ERR_SERVER_NODE") + value;
                return false;
            }
        }
    }
    return true;
}

// Only copies the names; nothing is resolved until CheckFields reads through them.
bool ConfigXMLParser::LoadImportNode(size_t index, std::string& error) {
    error.clear();
    if (index >= imports_.size()) {
        error = MessageCatalog::Text("ERR_IMPORTNODE");
        return false;
    }
    xmlNodePtr import = imports_[index];
    auto attribute = [&](const char* name) { return Xml::GetAttribute(import, name).value_or(""); };
    // An element without AuthAccount must not inherit the previous element's administrator.
    targetAccount_ = attribute("TargetAccount");
    authAccount_ = attribute("AuthAccount");
    optionsName_ = attribute("Options");
    serverName_ = attribute("Server");
    dataName_ = attribute("Data");
    adminPortText_ = attribute("AdminPort");
    adminSslText_ = attribute("AdminSSLEnabled");
    return true;
}

// The host is lowercased and the port text kept as written: serverName "HOST" with port "993"
// gives "host:993", and with no port "host:". Without a host the result is "".
std::string ConfigXMLParser::ServerAddress() const {
    const std::string host = Value("Server", serverName_, "serverName").value_or("");
    const std::string port = Value("Server", serverName_, "port").value_or("");
    return host.empty() ? "" : Platform::ToLower(host) + ":" + port;
}

std::string ConfigXMLParser::TargetUserName() const {
    return Platform::ToLower(Value("Account", targetAccount_, "userName").value_or(""));
}

// The order matters: ReadAccounts sets params.authAccount for the password prompt, and
// ReadDirectory sets adUser and adPassword before CheckDirectoryPassword tests them. Stops at the
// first failing step, leaving params partly filled.
bool ConfigXMLParser::CheckFields(ImportParams& params, const PasswordReader& readPassword) {
    ReadSwitches(params);
    if (!ReadServer(params) || !ReadAccounts(params)) return false;
    ReadAccountPassword(params, readPassword);
    ReadOrganizer(params);
    ReadDirectory(params);
    if (!CheckDirectoryPassword(params, readPassword)) return false;
    return ReadStartDate(params);
}

// Every switch is on by default except messageLogging and InvalidSSLOk; importPartialMalis sets
// importHeaderOnly, and InvalidSSLOk sets both certificate switches.
void ConfigXMLParser::ReadSwitches(ImportParams& params) const {
    params.importMails = Flag("importMails", true);
    params.importContacts = Flag("importContacts", true);
    params.importTasks = Flag("importTasks", true);
    params.importCalendar = Flag("importCalendarItem", true);
    params.importSentItems = Flag("importSentItems", true);
    params.importJunk = Flag("importJunk", true);
    params.importDeletedItems = Flag("importDeletedItems", true);
    params.ignorePreviouslyImported = Flag("ignorePreviouslyImported", true);
    params.importPrivateAppts = Flag("importPrivateAppts", true);
    params.importHeaderOnly = Flag("importPartialMalis", true);
    params.messageLogging = Flag("messageLogging", false);
    // A value that is not a count was reported by the configuration check; one connection then.
    params.uploadConnections =
        ParseUploadConnections(OptionValue("uploadConnections").value_or("")).value_or(kDefaultUploadConnections);
    params.acceptInvalidCert = params.adminAcceptInvalidCert = Flag("InvalidSSLOk", false);
}

// A bad port fails before the host is looked at. An empty port reads as 443; an absent or empty
// sslEnabled means on.
bool ConfigXMLParser::ReadServer(ImportParams& params) const {
    params.serverHost = Value("Server", serverName_, "serverName").value_or("");
    const std::string portText = Value("Server", serverName_, "port").value_or("");
    const std::optional<int> port = ParsePort(portText);
    if (!port) {
        LogMessage("The port \"%s\" of Server \"%s\" is not a port number (1 to 65535).", portText, serverName_);
        return false;
    }
    params.serverPort = *port;
    std::optional<std::string> ssl = Value("Server", serverName_, "sslEnabled");
    if (!ssl || ssl->empty()) {
        LogMessage("Unable to get text for node %s.Setting to default.",
                   Format("QVRImport/Server[@name=\"%s\"]/sslEnabled", serverName_));
        params.useSsl = true;
    } else {
        params.useSsl = LeadingInteger(*ssl) != 0;
    }
    if (params.serverHost.empty()) {
        LogMessage("Unable to get Talvex Server Name from the XML.");
        return false;
    }
    return true;
}

// With AuthAccount set the run is in admin mode, with its own port and SSL switch; without it the
// target account logs on itself.
bool ConfigXMLParser::ReadAccounts(ImportParams& params) const {
    params.targetAccount = Value("Account", targetAccount_, "userName").value_or("");
    if (params.targetAccount.empty()) {
        LogMessage("Unable to get Target Account from the XML.");
        return false;
    }
    if (!authAccount_.empty()) {
        params.authAccount = Value("Account", authAccount_, "userName").value_or("");
        params.adminMode = true;
        const std::optional<int> adminPort = ParsePort(adminPortText_);
        if (!adminPort) {
            LogMessage("The AdminPort \"%s\" is not a port number (1 to 65535).", adminPortText_);
            return false;
        }
        params.adminPort = *adminPort;
        // An empty AdminSSLEnabled means on.
        if (adminSslText_.empty()) {
            LogMessage("Unable to get value of attribute AdminSSLEnabled.Setting to default.");
            params.adminSsl = true;
        } else {
            params.adminSsl = LeadingInteger(adminSslText_) != 0;
        }
    } else {
        params.adminMode = false;
        params.authAccount = params.targetAccount;
    }
    return true;
}

// The password of the account that logs on, asked for when the file has none.
void ConfigXMLParser::ReadAccountPassword(ImportParams& params, const PasswordReader& readPassword) const {
    // The password is read from the account that logs on: the AuthAccount when there is one, else
    // the target.
    const std::string& passwordOwner = authAccount_.empty() ? targetAccount_ : authAccount_;
    params.password = Value("Account", passwordOwner, "password").value_or("");
    if (params.password.empty()) {
        // The prompt names params.authAccount, which ReadAccounts set.
        ConsolePrint(Format(MessageCatalog::Text("PROMPT_ENTER_TPW"), params.authAccount));
        params.password = readPassword();
        ConsolePrint("\n");
    }
}

// Holds one entry, target account to organizer address, and only when organizerEmail is set.
void ConfigXMLParser::ReadOrganizer(ImportParams& params) const {
    params.organizerAddresses.clear();
    std::string organizer = Value("Account", targetAccount_, "organizerEmail").value_or("");
    params.convertOrganizer = !organizer.empty();
    if (params.convertOrganizer) params.organizerAddresses.emplace(params.targetAccount, organizer);
}

// The directory user named without a password: asked for, and tried at once.
bool ConfigXMLParser::CheckDirectoryPassword(ImportParams& params, const PasswordReader& readPassword) const {
    // Applies only when a directory user is named without a password. The entered password is kept
    // only after the directory opens with it; otherwise the run fails.
    if (!params.adUser.empty() && params.adPassword.empty()) {
        ConsoleClear();
        ConsolePrint(MessageCatalog::Text("PROMPT_ENTER_ADPW"));
        std::string adPassword = readPassword();
        ConsolePrint("\n");
        // The password is for the directory the options name; the computer's
        // domain controller is asked only when they name none.
        std::string url =
            !params.adServer.empty() ? params.adServer : Directory::FindDomainControllerUrl().value_or("LDAP://");
        Directory::Result result;
        auto directory = Directory::LdapDirectory::Open(url, {params.adUser, adPassword}, result);
        if (!directory) {
            LogMessage("Failed to open Active Directory Search Object. Error Code:%x\n", result.ldapCode);
            return false;
        }
        params.adPassword = adPassword;
    }
    return true;
}

// An ADUser equal to the current login name, letter case aside, counts as none, so no password is
// asked for; ADServer is read either way.
void ConfigXMLParser::ReadDirectory(ImportParams& params) const {
    params.adServer = OptionValue("ADLookup/ADServer").value_or("");
    std::string user = OptionValue("ADLookup/ADUser").value_or("");
    if (!user.empty() && strcasecmp(user.c_str(), CurrentUserName().c_str()) != 0) {
        params.adUser = user;
        params.adPassword = OptionValue("ADLookup/ADPassword").value_or("");
    } else {
        params.adUser.clear();
        params.adPassword.clear();
    }
}

// Resets the date first, so an element without startDate does not keep an earlier one. Empty means
// no date; an unparsable or future date fails.
bool ConfigXMLParser::ReadStartDate(ImportParams& params) const {
    std::string text = OptionValue("startDate").value_or("");
    params.hasStartDate = false;
    params.startDate = 0;
    if (text.empty()) return true;
    std::optional<uint64_t> date = ParseStartDate(text);
    if (!date) {
        LogMessage("Specified Start Date is not a valid.");
        return false;
    }
    // Now, in the same 100 ns ticks since 1601 that ParseStartDate returns.
    uint64_t now = kFileTimeUnixEpoch + static_cast<uint64_t>(std::time(nullptr)) * kFileTimePerSecond;
    if (*date > now) {
        LogMessage("Specified Start Date is not valid.The Start Date must not be in future.\n");
        return false;
    }
    params.hasStartDate = true;
    params.startDate = *date;
    return true;
}

// Every PST of every Data element with the loaded name, in document order, not only of the first
// such element.
std::vector<std::string> ConfigXMLParser::GetPstList() const {
    std::vector<std::string> list;
    if (!IsElement(root_, kRootName)) return list;
    for (xmlNodePtr data = root_->children; data; data = data->next) {
        if (!IsElement(data, "Data") || Xml::GetAttribute(data, "name") != dataName_) continue;
        for (xmlNodePtr pst = data->children; pst; pst = pst->next)
            if (IsElement(pst, "PST")) list.push_back(Xml::NodeText(pst));
    }
    return list;
}

// Read from the Options of the last selected Import, whichever element is loaded. Gives false
// before Init selected anything, or when the option is absent or empty.
bool ConfigXMLParser::IgnoreCoreDump() const {
    if (imports_.empty()) return false;
    std::string options = Xml::GetAttribute(imports_.back(), "Options").value_or("");
    std::optional<std::string> text = Value("Options", options, "IgnoreCoreDump");
    return text && !text->empty() && LeadingInteger(*text) != 0;
}

}  // namespace Talvex::App
