/*
 * Runs the external readers for the tests: olecheck.py and mimecheck.py under python3, and
 * msgconvert, all through the shell. Each reader prints one JSON line per input file, and that
 * output is parsed into OleListing records or raw JSON documents. Stderr is merged into stdout, so
 * a nonzero exit turns the whole output into the error text. For msgconvert the order matters: the
 * .eml files it writes must exist before mimecheck reads them, and they are removed afterwards.
 * CRC helpers over zlib and TempDir's sorted listing complete the set.
 */
#include "tests/msg/readers.h"

#include <zlib.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace Talvex::Platform::Msg::Readers {

// Wraps the argument in single quotes and replaces each ' with '\'', so any path reaches the
// command as one word, e.g. it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// All output is read before pclose, so the child is not blocked on a full pipe. The status is -1
// when popen fails or the child did not exit normally.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

namespace {

std::string Script(const char* name) { return std::string(TALVEX_SOURCE_DIR) + "/tests/msg/" + name; }

std::string Arguments(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += " " + ShellQuote(p);
    return out;
}

// One JSON document per output line, `count` of them.
std::vector<nlohmann::json> JsonLines(const std::string& out, size_t count, std::string& error) {
    std::vector<nlohmann::json> docs;
    size_t start = 0;
    // A final line without a newline is still parsed, and a trailing newline ends the loop. A
    // blank line in between fails to parse and is reported as unreadable, with the output quoted
    // up to 2000 characters.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        auto json = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
        if (json.is_discarded()) {
            error = "unreadable reader output: " + out.substr(start, 2000);
            return {};
        }
        docs.push_back(std::move(json));
        start = end + 1;
    }
    // A count mismatch sets the error but still returns the documents; callers test the error
    // before indexing them.
    if (docs.size() != count)
        error = "reader gave " + std::to_string(docs.size()) + " results for " + std::to_string(count);
    return docs;
}

OleListing FromJson(const nlohmann::json& json) {
    OleListing listing;
    listing.ok = true;
    listing.rootClsid = json["root_clsid"].get<std::string>();
    for (auto& [name, e] : json["entries"].items()) {
        OleEntry entry;
        entry.stream = e["type"] == "stream";
        if (entry.stream) {
            entry.size = e["size"].get<uint64_t>();
            entry.crc = e["crc"].get<uint32_t>();
        } else {
            entry.clsid = e["clsid"].get<std::string>();
        }
        listing.entries[name] = entry;
    }
    if (json.contains("properties")) {
        for (auto& [stream, tags] : json["properties"].items())
            for (auto& [tag, value] : tags.items())
                listing.properties[stream][static_cast<uint32_t>(std::stoul(tag, nullptr, 16))] = value.get<uint64_t>();
    }
    if (json.contains("names"))
        for (auto& n : json["names"]) listing.names.push_back(n.get<std::string>());
    // Problems are joined with "; ", so a listing without problems compares equal to "".
    for (auto& p : json["problems"]) listing.problems += p.get<std::string>() + "; ";
    return listing;
}

}  // namespace

std::vector<OleListing> ListWithOlefile(const std::vector<std::string>& paths) {
    int status = 0;
    std::string out =
        RunCommand("/usr/bin/python3 " + ShellQuote(Script("olecheck.py")) + Arguments(paths) + " 2>&1", status);
    std::string error = status == 0 ? "" : out;
    std::vector<nlohmann::json> docs;
    // Documents are indexed only when the output parsed and its count matched the paths. Otherwise
    // every listing carries the same error.
    if (error.empty()) docs = JsonLines(out, paths.size(), error);
    std::vector<OleListing> listings(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (error.empty()) listings[i] = FromJson(docs[i]);
        else listings[i].error = error;
    }
    return listings;
}

OleListing ListWithOlefile(const std::string& path) { return ListWithOlefile(std::vector<std::string>{path})[0]; }

std::vector<nlohmann::json> ConvertWithMsgconvert(const std::vector<std::string>& paths, std::string& error) {
    if (paths.empty()) return {};
    // msgconvert runs in the first path's directory, and the .eml for each input is expected
    // beside it with its extension swapped.
    const std::string dir = std::filesystem::path(paths[0]).parent_path().string();
    std::vector<std::string> emls;
    for (const auto& p : paths) emls.push_back(std::filesystem::path(p).replace_extension(".eml").string());
    int status = 0;
    std::string out = RunCommand("cd " + ShellQuote(dir) + " && msgconvert" + Arguments(paths) + " 2>&1", status);
    if (status != 0) {
        error = "msgconvert failed: " + out;
        return {};
    }
    out = RunCommand("/usr/bin/python3 " + ShellQuote(Script("mimecheck.py")) + Arguments(emls) + " 2>&1", status);
    // The .eml files are removed even when mimecheck fails.
    for (const auto& e : emls) std::remove(e.c_str());
    if (status != 0) {
        error = "mimecheck failed: " + out;
        return {};
    }
    return JsonLines(out, paths.size(), error);
}

uint32_t Crc32Append(uint32_t crc, const char* data, size_t size) {
    uLong c = crc;
    const auto* p = reinterpret_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib's crc32 takes its length as uInt, so the data is fed in pieces of at most 2^30
        // bytes, which keeps any size_t length within range.
        uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        c = crc32(c, p, n);
        p += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

// Starting from 0 gives zlib's standard CRC-32, which the readers' JSON uses for stream and
// attachment CRCs.
uint32_t Crc32(const std::string& bytes) { return Crc32Append(0, bytes.data(), bytes.size()); }

// Names are sorted and each is followed by one space, so an empty directory lists as "" and a
// single file as "name ".
std::string TempDir::Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

}  // namespace Talvex::Platform::Msg::Readers
