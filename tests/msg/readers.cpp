#include "tests/msg/readers.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace Talvex::Platform::Msg::Readers {

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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

OleListing ListWithOlefile(const std::string& path) {
    OleListing listing;
    int status = 0;
    std::string script = std::string(TALVEX_SOURCE_DIR) + "/tests/msg/olecheck.py";
    std::string out = RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(path) + " 2>&1", status);
    if (status != 0) {
        listing.error = out;
        return listing;
    }
    auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded()) {
        listing.error = "unreadable olefile output: " + out;
        return listing;
    }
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
    for (auto& p : json["problems"]) listing.problems += p.get<std::string>() + "; ";
    return listing;
}

uint32_t Crc32Append(uint32_t crc, const char* data, size_t size) {
    uLong c = crc;
    const auto* p = reinterpret_cast<const Bytef*>(data);
    while (size > 0) {
        uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        c = crc32(c, p, n);
        p += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

uint32_t Crc32(const std::string& bytes) { return Crc32Append(0, bytes.data(), bytes.size()); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-msg-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Listing() const {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names += e.path().filename().string() + " ";
    return names;
}

}  // namespace Talvex::Platform::Msg::Readers
