// The configuration file of command-line mode: accounts, servers, option
// sets and PST lists under the root QVRImport, paired by Import elements.
//
// Elements are looked up by their name attribute in code, never by pasting
// the name into an XPath expression, so a name with quotes or brackets in it
// can only fail to match; it cannot change what is selected.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "platform/xml/document.h"

namespace Talvex::App {

// The existence test of command-line mode: the file exists and can be opened
// for reading. Write access is not asked for: the program never writes the
// configuration file or a PST, and read-only PSTs (archives, media) are
// common. `error` gets the system's text.
bool ProbeFile(const std::string& path, std::string* error = nullptr);

// The most a configuration file may hold: far more than any real one, and
// a bound for a path that names something endless.
inline constexpr size_t kMaxConfigBytes = 16u * 1024 * 1024;

// Reads the regular file at `path` whole into `text`. Anything else (a
// directory, a named pipe, a device, a socket) is refused without being read
// or waited on, and so is a file larger than `maxBytes`. False with the
// reason in `error`; `errorNumber` gets errno when opening failed, else 0.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error,
                     int* errorNumber = nullptr);

// A port number as written in the configuration: blanks around digits,
// 1 to 65535; an empty text and 0 are 443. nullopt for anything else.
std::optional<int> ParsePort(const std::string& text);

// Reads a password without echo (the prompt is printed by the caller).
using PasswordReader = std::function<std::string()>;

class ConfigXMLParser {
public:
    // Locates the file (as given, else its file name in `currentDirectory`)
    // and loads it; failures are logged and leave the document empty.
    ConfigXMLParser(const std::string& path, const std::string& currentDirectory);

    // Validates the whole file; false with the message in `error`.
    bool Init(std::string& error);
    size_t ImportCount() const { return imports_.size(); }

    // Makes the index-th Import element the current one.
    bool LoadImportNode(size_t index, std::string& error);

    // Fills `params` from the elements the current Import element names;
    // prompts (through `readPassword`) for a missing password.
    bool CheckFields(ImportParams& params, const PasswordReader& readPassword);

    std::vector<std::string> GetPstList() const;

    // The IgnoreCoreDump option of the current Import element's Options.
    bool IgnoreCoreDump() const;

    const std::string& Path() const { return path_; }
    bool Loaded() const { return !document_.Empty(); }
    // The file as read and as parsed (for CheckConfiguration, app/config_check.h).
    const std::string& Text() const { return text_; }
    const Xml::Document& Document() const { return document_; }

    // The current Import element's references.
    const std::string& TargetAccountName() const { return targetAccount_; }
    const std::string& AuthAccountName() const { return authAccount_; }
    // Where the current Import element imports to, as far as the file says
    // without checking it: "host:port" of its Server, and the userName of its
    // target Account (both lower case; "" when missing). --jobs bounds the
    // jobs per server and never runs two into one mailbox at once by them.
    std::string ServerAddress() const;
    std::string TargetUserName() const;

private:
    // First child element of the root named `element` whose name attribute is `name`.
    xmlNodePtr Named(const char* element, const std::string& name) const;
    // Text of the first child `child` of that element; nullopt when either is missing.
    // Values are read only under a root named QVRImport.
    std::optional<std::string> Value(const char* element, const std::string& name, const char* child) const;
    std::optional<std::string> OptionValue(const char* child) const { return Value("Options", optionsName_, child); }
    bool Flag(const char* child, bool defaultValue) const;
    bool ValidateImport(xmlNodePtr import, std::string& error) const;
    bool ReadStartDate(ImportParams& params) const;
    // The steps of CheckFields; false where the element cannot be imported.
    void ReadSwitches(ImportParams& params) const;
    bool ReadServer(ImportParams& params) const;
    bool ReadAccounts(ImportParams& params) const;
    void ReadAccountPassword(ImportParams& params, const PasswordReader& readPassword) const;
    void ReadOrganizer(ImportParams& params) const;
    bool CheckDirectoryPassword(ImportParams& params, const PasswordReader& readPassword) const;
    void ReadDirectory(ImportParams& params) const;

    std::string path_;
    std::string text_;
    Xml::Document document_;
    // Why there is no document: the file could not be read, or where and why it is not XML.
    std::string loadError_;
    xmlNodePtr root_ = nullptr;
    std::vector<xmlNodePtr> imports_;

    std::string targetAccount_;
    std::string authAccount_;
    std::string optionsName_;
    std::string serverName_;
    std::string dataName_;
    std::string adminPortText_;
    std::string adminSslText_;
};

// The start date text "M/D/YYYY", or "YYYY-MM-DD" (ISO 8601), as a UTC file
// time (100 ns since 1601) of that day at 00:00; nullopt when it is in
// neither shape or names no such day.
std::optional<uint64_t> ParseStartDate(const std::string& text);

}  // namespace Talvex::App
