/*
 * Looks up a MIME content type for a file extension. mime.types-style files and shared-mime globs
 * files are read into one map keyed by lower-cased extension. A lookup tries that map first and
 * then a small built-in table. The one-argument overload loads the system files once and keeps
 * them; the other reads the given files on every call.
 */
#include "store/content_types.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace Talvex::MAPI {

namespace {

using TypeMap = std::map<std::string, std::string>;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "type ext1 ext2 ..." lines; the first file to name an extension wins.
void ReadMimeTypes(const std::string& path, TypeMap& map) {
    // A file that cannot be opened adds nothing.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, ext;
        // Lines whose first word has no '/' are skipped. For the rest, emplace keeps the first
        // type seen, so an earlier file or line wins over a later one.
        if (!(words >> type) || type.find('/') == std::string::npos) continue;
        while (words >> ext) map.emplace(Lower(ext), type);
    }
}

// "type:*.ext" lines (globs, or "weight:type:*.ext" in globs2).
void ReadGlobs(const std::string& path, TypeMap& map) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Example: in "50:text/plain:*.txt" the extension after ":*." is "txt", and the type part
        // "50:text/plain" is cut after its last ':' to give "text/plain".
        size_t star = line.rfind(":*.");
        if (star == std::string::npos) continue;
        std::string ext = line.substr(star + 3);
        // Patterns holding wildcards or character classes name no single extension.
        if (ext.find_first_of("*?[") != std::string::npos) continue;
        std::string type = line.substr(0, star);
        if (size_t colon = type.rfind(':'); colon != std::string::npos) type = type.substr(colon + 1);
        // emplace again keeps the first entry, so a globs line never replaces a type already
        // loaded.
        map.emplace(Lower(ext), type);
    }
}

// Consulted only when the loaded map lacks the extension, so the system files take precedence over
// these entries.
const TypeMap& BuiltIn() {
    static const TypeMap map = {
        {"txt", "text/plain"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"xml", "text/xml"},
        {"rtf", "application/rtf"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gif", "image/gif"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"ics", "text/calendar"},
        {"vcf", "text/x-vcard"},
        {"eml", "message/rfc822"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/x-wav"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    return map;
}

TypeMap Load(const std::vector<std::string>& mimeTypes, const std::vector<std::string>& globs) {
    TypeMap map;
    // mime.types files are read first, so their entries win over globs for the same extension.
    for (const auto& f : mimeTypes) ReadMimeTypes(f, map);
    for (const auto& f : globs) ReadGlobs(f, map);
    return map;
}

std::optional<std::string> Find(const TypeMap& map, const std::string& extension) {
    std::string ext = Lower(extension);
    // Example: ".PDF" becomes "pdf"; "." or "" gives nothing.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.empty()) return std::nullopt;
    if (auto it = map.find(ext); it != map.end()) return it->second;
    if (auto it = BuiltIn().find(ext); it != BuiltIn().end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ContentTypeForExtension(const std::string& extension) {
    // Loaded on the first call and shared afterwards. If both files are missing, only the built-in
    // table answers.
    static const TypeMap map = Load({"/etc/mime.types"}, {"/usr/share/mime/globs"});
    return Find(map, extension);
}

std::optional<std::string> ContentTypeForExtension(const std::string& extension,
                                                   const std::vector<std::string>& mimeTypesFiles,
                                                   const std::vector<std::string>& globsFiles) {
    // No caching: every call reads all the given files again.
    return Find(Load(mimeTypesFiles, globsFiles), extension);
}

}  // namespace Talvex::MAPI
