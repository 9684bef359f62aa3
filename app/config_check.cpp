/*
 * Checks a parsed configuration against the names and values the reader uses, and returns warnings
 * and errors with their line and column. Checker first rescans the raw text with TagScanner to get
 * where each start tag and attribute begins, then pairs those records with the libxml2 elements in
 * document order. Run records the first element of each name per kind before walking the root's
 * children. Import elements get attribute and reference checks; Account, Server, Options and Data
 * elements get child and value checks; anything else gets a warning. Suggested names come from an
 * edit distance of at most two.
 */
#include "app/config_check.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "app/config_xml.h"
#include "core/format.h"
#include "platform/text/ascii.h"
#include "platform/xml/node.h"

namespace Talvex::App {
namespace {

// Any other root name makes Run return no findings at all.
constexpr const char* kRoot = "QVRImport";

// What the program reads, element by element.
const std::vector<std::string> kRootChildren = {"Import", "Account", "Server", "Options", "Data"};
// Every attribute an Import may carry; any other one gets a warning placed at that attribute.
const std::vector<std::string> kImportAttributes = {"TargetAccount", "Server",    "Data",           "Options",
                                                    "AuthAccount",   "AdminPort", "AdminSSLEnabled"};
// An Import missing any of these is reported as not imported, and its references are not checked.
const std::vector<std::string> kRequiredImportAttributes = {"TargetAccount", "Server", "Data", "Options"};
// Either all three or none: one of them present makes the other two required as well.
const std::vector<std::string> kAdminAttributes = {"AuthAccount", "AdminPort", "AdminSSLEnabled"};
// Options children read as on/off numbers; a value that does not start with a digit is flagged.
// NamedChildren builds the Options list from these names.
const std::vector<std::string> kFlagOptions = {"importMails",
                                               "importContacts",
                                               "importTasks",
                                               "importCalendarItem",
                                               "importSentItems",
                                               "importJunk",
                                               "importDeletedItems",
                                               "importPrivateAppts",
                                               "importPartialMalis",
                                               "messageLogging",
                                               "InvalidSSLOk",
                                               "IgnoreCoreDump",
                                               "ignorePreviouslyImported"};
// The children of ADLookup; any other child gets a warning with a suggestion from this list.
const std::vector<std::string> kDirectoryChildren = {"ADServer", "ADUser", "ADPassword"};

// Built once, on the first call. The keys are the element kinds that carry a name attribute and
// are referenced from Import; the values are the children each kind may hold.
const std::map<std::string, std::vector<std::string>>& NamedChildren() {
    static const std::map<std::string, std::vector<std::string>> children = [] {
        std::vector<std::string> options = kFlagOptions;
        options.push_back("startDate");
        options.push_back("uploadConnections");
        options.push_back("ADLookup");
        return std::map<std::string, std::vector<std::string>>{
            {"Account", {"userName", "password", "organizerEmail"}},
            {"Server", {"serverName", "port", "sslEnabled"}},
            {"Options", options},
            {"Data", {"PST"}},
        };
    }();
    return children;
}

// Where each start tag and each of its attributes begins in the text.
struct TagPosition {
    std::string name;
    int line = 0, column = 0;
    std::map<std::string, std::pair<int, int>> attributes;
};

// Reads the text as far as start tags go: comments, processing
// instructions, CDATA, the document type and end tags are passed over. The
// text is well-formed (libxml2 parsed it), so the start tags come in the
// order of the elements in the tree.
class TagScanner {
public:
    // Holds a reference, so the text must outlive the scanner.
    explicit TagScanner(const std::string& text) : text_(text) {}

    // Yields one TagPosition per start tag, in text order. Everything between tags is passed over
    // only to keep the line and column counts right.
    std::vector<TagPosition> Scan() {
        std::vector<TagPosition> tags;
        while (at_ < text_.size()) {
            if (text_[at_] != '<') {
                Advance(1);
            } else if (Starts("<!--")) {
                SkipPast("-->");
            } else if (Starts("<![CDATA[")) {
                SkipPast("]]>");
            } else if (Starts("<!")) {
                SkipDeclaration();
            } else if (Starts("<?")) {
                SkipPast("?>");
            } else if (Starts("</")) {
                SkipPast(">");
            } else {
                tags.push_back(StartTag());
            }
        }
        return tags;
    }

private:
    // True when the text at the cursor begins with s; a shorter remainder near the end never
    // matches.
    bool Starts(const char* s) const { return text_.compare(at_, std::strlen(s), s) == 0; }
    static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Moves the cursor n bytes, stopping at the end. Columns count characters: a UTF-8
    // continuation byte (10xxxxxx) adds none, so a letter written in two bytes moves one column. A
    // newline starts column 1 of the next line; a tab counts as one column.
    void Advance(size_t n) {
        for (; n > 0 && at_ < text_.size(); --n, ++at_) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column_;  // a character starts here
            }
        }
    }
    // An unterminated construct skips to the end of the text, which ends Scan.
    void SkipPast(const char* end) {
        const size_t found = text_.find(end, at_);
        Advance(found == std::string::npos ? text_.size() - at_ : found - at_ + std::strlen(end));
    }
    // <!DOCTYPE ... [ internal subset ] >
    void SkipDeclaration() {
        // Brackets are counted so that a '>' inside the internal subset does not end the
        // declaration; in <!DOCTYPE a [<!ENTITY e 'x'>]> only the last '>' does.
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            Advance(1);
            if (c == '[') ++depth;
            else if (c == ']') --depth;
            else if (c == '>' && depth <= 0) return;
        }
    }
    // Reads up to white space, '>', '/' or '='; returns an empty name when the cursor already sits
    // on one of these.
    std::string Name() {
        const size_t start = at_;
        while (at_ < text_.size() && !Space(text_[at_]) && text_[at_] != '>' && text_[at_] != '/' && text_[at_] != '=')
            Advance(1);
        return text_.substr(start, at_ - start);
    }
    void SkipSpace() {
        while (at_ < text_.size() && Space(text_[at_])) Advance(1);
    }
    // Records the position of the '<' and of each attribute name; values are skipped, whether
    // quoted with '"' or '\''.
    TagPosition StartTag() {
        TagPosition tag;
        tag.line = line_;
        tag.column = column_;
        Advance(1);  // '<'
        tag.name = Name();
        for (;;) {
            SkipSpace();
            if (at_ >= text_.size()) break;
            if (text_[at_] == '>') {
                Advance(1);
                break;
            }
            if (Starts("/>")) {
                Advance(2);
                break;
            }
            const int line = line_, column = column_;
            const std::string attribute = Name();
            // emplace keeps the first position when an attribute name repeats.
            tag.attributes.emplace(attribute, std::make_pair(line, column));
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == '=') Advance(1);
            SkipSpace();
            if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'')) {
                const char quote = text_[at_];
                Advance(1);
                while (at_ < text_.size() && text_[at_] != quote) Advance(1);
                // Steps past the closing quote.
                Advance(1);
            } else if (attribute.empty()) {
                Advance(1);  // never stall on what cannot be read
            }
        }
        return tag;
    }

    const std::string& text_;
    size_t at_ = 0;
    int line_ = 1, column_ = 1;
};

bool IsElement(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }
std::string NameOf(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }
bool Known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Edits (insert, delete, replace, swap of neighbours) between two names,
// letter case aside.
size_t Distance(const std::string& a, const std::string& b) {
    // Letter case is folded first, so "ImportMails" is at distance 0 from "importMails". d[i][j]
    // holds the distance between the first i letters of x and the first j of y; the extra step
    // lets a swap of two neighbours cost 1, so "importMials" against "importMails" is 1, not 2.
    const std::string x = Platform::ToLower(a), y = Platform::ToLower(b);
    std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= x.size(); ++i)
        for (size_t j = 1; j <= y.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] != y[j - 1])});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[x.size()][y.size()];
}

// " (did you mean importMails?)" for the closest known name, when one is close.
std::string Suggestion(const std::string& name, const std::vector<std::string>& known) {
    // Starting at 3 keeps only candidates at distance 0 to 2. On a tie the earlier name in `known`
    // stays, since only a strictly smaller distance replaces it.
    const std::string* best = nullptr;
    size_t bestDistance = 3;
    for (const std::string& candidate : known) {
        const size_t distance = Distance(name, candidate);
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return best ? " (did you mean " + *best + "?)" : "";
}

// "a, b or c" (or "a, b and c").
std::string List(const std::vector<std::string>& names, const char* last = " or ") {
    std::string text;
    // One name gives "a", two give "a or b", three "a, b or c"; no names give "".
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    return text;
}

// Collects the diagnostics of one check. Run moves found_ out, so each Checker is run once.
class Checker {
public:
    // The text is scanned before pairing; positions_ then points into tags_, which is const and
    // never resized afterwards.
    Checker(const Xml::Document& document, const std::string& text)
        : root_(document.Root()), tags_(TagScanner(text).Scan()) {
        size_t next = 0;
        MapPositions(root_, tags_, next);
    }

    std::vector<ConfigDiagnostic> Run() {
        if (!IsElement(root_) || NameOf(root_) != kRoot) return {};
        // Must come before the walk: CheckNamed and CheckReference look names up in first_.
        CollectNames();
        for (xmlNodePtr child = root_->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            const std::string name = NameOf(child);
            if (name == "Import") CheckImport(child);
            else if (NamedChildren().count(name)) CheckNamed(child);
            else
                Warn(child, "unknown element <" + name + "> is not read" + Suggestion(name, kRootChildren) + "; " +
                                kRoot + " holds " + List(kRootChildren));
        }
        return std::move(found_);
    }

private:
    // Start tags and elements pair up in document order; a name that does
    // not match (an entity that expanded into elements) ends the pairing.
    void MapPositions(xmlNodePtr node, const std::vector<TagPosition>& tags, size_t& next) {
        // Only elements consume start tags; text and comment nodes never do.
        if (!IsElement(node)) return;
        // After a mismatch every later element stays unmapped, and Where falls back to the line
        // libxml2 recorded, with column 0.
        if (next < tags.size() && tags[next].name == NameOf(node)) positions_[node] = &tags[next++];
        else next = tags.size();
        for (xmlNodePtr child = node->children; child; child = child->next) MapPositions(child, tags, next);
    }

    // Gives the attribute's position when one is asked for and was recorded, else the tag's. An
    // unmapped node gets libxml2's line and column 0, which DiagnosticText leaves out.
    std::pair<int, int> Where(xmlNodePtr node, const std::string& attribute = "") const {
        auto it = positions_.find(node);
        if (it == positions_.end()) return {static_cast<int>(xmlGetLineNo(node)), 0};
        if (!attribute.empty())
            if (auto a = it->second->attributes.find(attribute); a != it->second->attributes.end()) return a->second;
        return {it->second->line, it->second->column};
    }
    void Add(bool error, xmlNodePtr node, const std::string& attribute, const std::string& message) {
        const auto [line, column] = Where(node, attribute);
        found_.push_back({error, line, column, message});
    }
    void Warn(xmlNodePtr node, const std::string& message) { Add(false, node, "", message); }
    void Error(xmlNodePtr node, const std::string& message) { Add(true, node, "", message); }

    // name attribute -> first element of each kind, for references and duplicates.
    void CollectNames() {
        for (xmlNodePtr child = root_->children; child; child = child->next) {
            if (!IsElement(child) || !NamedChildren().count(NameOf(child))) continue;
            // Elements without a name attribute are skipped here; CheckNamed warns about them.
            if (auto name = Xml::GetAttribute(child, "name"))
                first_[NameOf(child)].emplace(*name, child);  // the first of a name wins, as the reader does
        }
    }

    static xmlNodePtr Child(xmlNodePtr parent, const char* name) {
        for (xmlNodePtr child = parent ? parent->children : nullptr; child; child = child->next)
            if (IsElement(child) && NameOf(child) == name) return child;
        return nullptr;
    }

    // Checks one Account, Server, Options or Data element: its name, its attributes (only name is
    // read) and each child against the known list for its kind.
    void CheckNamed(xmlNodePtr element) {
        const std::string kind = NameOf(element);
        const auto name = Xml::GetAttribute(element, "name");
        // The at() lookup finds an entry: CollectNames recorded every named element of these
        // kinds, so at least this one is there. An element other than the recorded first gets the
        // duplicate warning, with the first one's line.
        if (!name) Warn(element, "<" + kind + "> without a name attribute: no Import element can use it");
        else if (first_[kind].at(*name) != element)
            Warn(element, Format("<%s name=\"%s\"> comes after another of that name (line %d), which is the one used",
                                 kind, *name, Where(first_[kind].at(*name)).first));
        for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
            const std::string attributeName = reinterpret_cast<const char*>(attribute->name);
            if (attributeName != "name")
                Add(false, element, attributeName,
                    "unknown attribute " + attributeName + " of <" + kind + "> is not read" +
                        Suggestion(attributeName, {"name"}));
        }
        // Run calls this only for kinds that are keys of NamedChildren, so at() finds the list.
        const std::vector<std::string>& known = NamedChildren().at(kind);
        for (xmlNodePtr child = element->children; child; child = child->next) {
            if (!IsElement(child)) continue;
            const std::string childName = NameOf(child);
            if (!Known(known, childName)) {
                Warn(child, (kind == "Options" ? "unknown option <" : "unknown element <") + childName + "> in <" +
                                kind + "> is not read" + Suggestion(childName, known));
                continue;
            }
            const std::string value = Xml::NodeText(child);
            // Warns when the first character that is neither white space nor a sign is not a
            // digit. "1" and "+1" pass, since both searches give the same position. For "true"
            // find_first_of finds no digit (npos) while the other search gives 0, so it warns.
            // sslEnabled is checked the same way.
            if ((Known(kFlagOptions, childName) || childName == "sslEnabled") && !value.empty() &&
                value.find_first_of("0123456789") != value.find_first_not_of(" \t\r\n+-"))
                Warn(child, Format("<%s>%s</%s> reads as 0 (off): a flag is written 1 (on) or 0 (off)", childName,
                                   value, childName));
            if (childName == "startDate") CheckDate(child, value);
            if (childName == "uploadConnections" && !value.empty() && !ParseUploadConnections(value))
                Warn(child, Format("uploadConnections \"%s\" is not a number from 1 to %d: one connection uploads",
                                   value, kMaxUploadConnections));
            // Only a Server's port is checked here. Empty text passes, since ParsePort reads it as
            // the default port.
            if (kind == "Server" && childName == "port" && !ParsePort(value))
                Error(child, "port \"" + value +
                                 "\" is not a port number (1 to 65535); the Import elements with this server are "
                                 "not imported");
            // Each element inside ADLookup must be one of the directory children; text and other
            // nodes are passed over.
            if (childName == "ADLookup")
                for (xmlNodePtr part = child->children; part; part = part->next)
                    if (IsElement(part) && !Known(kDirectoryChildren, NameOf(part)))
                        Warn(part, "unknown element <" + NameOf(part) + "> in <ADLookup> is not read" +
                                       Suggestion(NameOf(part), kDirectoryChildren));
        }
    }

    // Mirrors the reader: an empty startDate means no date; otherwise the text must parse and must
    // not lie after now. Both are compared as 100 ns ticks since 1601.
    void CheckDate(xmlNodePtr element, const std::string& value) {
        if (value.empty()) return;
        const std::optional<uint64_t> date = ParseStartDate(value);
        if (!date) {
            Error(element, "startDate \"" + value +
                               "\" is not a date: write M/D/YYYY (1/31/2020) or YYYY-MM-DD (2020-01-31); the Import "
                               "elements with these options are not imported");
            return;
        }
        // The same constants the reader uses: the Unix epoch in 100 ns ticks since 1601, and ticks
        // per second.
        constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull, kPerSecond = 10000000ull;
        if (*date > kFileTimeUnixEpoch + static_cast<uint64_t>(std::time(nullptr)) * kPerSecond)
            Error(element, "startDate \"" + value +
                               "\" lies in the future; the Import elements with these options are not imported");
    }

    // What an Import element lacks, or names that is not there.
    void CheckImport(xmlNodePtr import) {
        // Unknown attributes are placed at the attribute itself, not at the tag.
        for (xmlAttrPtr attribute = import->properties; attribute; attribute = attribute->next) {
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            if (!Known(kImportAttributes, name))
                Add(false, import, name,
                    "unknown attribute " + name + " of <Import> is not read" + Suggestion(name, kImportAttributes));
        }
        // has returns the attribute's value, so it serves both as a test and as a read.
        const auto has = [import](const std::string& name) { return Xml::GetAttribute(import, name.c_str()); };
        std::vector<std::string> missing;
        for (const std::string& name : kRequiredImportAttributes)
            if (!has(name)) missing.push_back(name);
        // One administrator attribute present makes all three required.
        const bool anyAdmin = has("AuthAccount") || has("AdminPort") || has("AdminSSLEnabled");
        if (anyAdmin)
            for (const std::string& name : kAdminAttributes)
                if (!has(name)) missing.push_back(name);
        // Example: an Import with only TargetAccount and AuthAccount reports "lacks Server, Data,
        // Options, AdminPort and AdminSSLEnabled" with the note. The reference checks are then
        // skipped.
        if (!missing.empty()) {
            Error(import, "<Import> lacks " + List(missing, " and ") +
                              (anyAdmin ? " (AuthAccount, AdminPort and AdminSSLEnabled go together)" : "") +
                              ": it is not imported");
            return;
        }
        CheckReference(import, "TargetAccount", "Account", "userName");
        if (has("AuthAccount")) CheckReference(import, "AuthAccount", "Account", "userName");
        if (const auto adminPort = has("AdminPort"); adminPort && !ParsePort(*adminPort))
            Add(true, import, "AdminPort",
                "AdminPort=\"" + *adminPort + "\" is not a port number (1 to 65535): it is not imported");
        CheckReference(import, "Server", "Server", "serverName");
        CheckReference(import, "Data", "Data", "PST");
        // Options only has to exist, but an ADLookup in it must name an ADServer. The dereference
        // of has("Options") is sound because Options is required and was found present above.
        if (xmlNodePtr options = CheckReference(import, "Options", "Options", nullptr)) {
            xmlNodePtr lookup = Child(options, "ADLookup");
            if (lookup && !Child(lookup, "ADServer"))
                Error(import, Format("Options=\"%s\": its <ADLookup> (line %d) names no <ADServer>", *has("Options"),
                                     Where(lookup).first));
        }
    }

    // The element the attribute names, when it is there with `requiredChild`.
    xmlNodePtr CheckReference(xmlNodePtr import, const char* attribute, const std::string& kind,
                              const char* requiredChild) {
        // Looks up the first element of that kind with the attribute's value as its name.
        const std::string name = Xml::GetAttribute(import, attribute).value_or("");
        auto& ofKind = first_[kind];
        auto it = ofKind.find(name);
        if (it == ofKind.end()) {
            std::vector<std::string> names;
            // Collected from the map, so the names come sorted.
            for (const auto& [existing, node] : ofKind) names.push_back(existing);
            // The message ends in " (there is none)" when the kind has no named elements, in the
            // close name when one is within two edits, and otherwise in the list of all names.
            Add(true, import, attribute,
                Format("%s=\"%s\" names no <%s>%s", attribute, name, kind,
                       names.empty()                     ? std::string(" (there is none)")
                       : Suggestion(name, names).empty() ? " (there are " + List(names) + ")"
                                                         : Suggestion(name, names)));
            return nullptr;
        }
        // The element must also hold the child the reader needs, e.g. a Data element must hold a
        // PST and an Account a userName.
        if (requiredChild && !Child(it->second, requiredChild)) {
            Add(true, import, attribute,
                Format("%s=\"%s\": that <%s> (line %d) has no <%s>", attribute, name, kind, Where(it->second).first,
                       requiredChild));
            return nullptr;
        }
        return it->second;
    }

    xmlNodePtr root_;
    const std::vector<TagPosition> tags_;  // what positions_ points into
    // Each element whose start tag was paired, mapped to its record in tags_.
    std::map<xmlNodePtr, const TagPosition*> positions_;
    // Kind, then name, then the first element of that kind with that name.
    std::map<std::string, std::map<std::string, xmlNodePtr>> first_;
    std::vector<ConfigDiagnostic> found_;
};

}  // namespace

// A fresh Checker per call, since Run is for one use.
std::vector<ConfigDiagnostic> CheckConfiguration(const Xml::Document& document, const std::string& text) {
    return Checker(document, text).Run();
}

// Line and column are each left out when 0: "import.xml:12:5: warning: ..." with both, and
// "import.xml:12: error: ..." when the column is unknown.
std::string DiagnosticText(const std::string& path, const ConfigDiagnostic& d) {
    std::string where = path;
    if (d.line > 0) where += ":" + std::to_string(d.line);
    if (d.column > 0) where += ":" + std::to_string(d.column);
    return where + (d.error ? ": error: " : ": warning: ") + d.message;
}

}  // namespace Talvex::App
