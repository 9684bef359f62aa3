/*
 * Keeps an append-only file of length-prefixed item keys so that an import can skip items it has
 * already confirmed. ProgressLogPath derives the file name from a digest of the import's identity.
 * Open creates or reopens that file, and Load reads every whole record into a count per key,
 * cutting off a trailing partial one. Contains uses those counts up, and Append writes new records
 * at the end. Close syncs and releases the file and the counts, while ReadProgressLogForDisplay
 * reads the same format without writing to count records and report the modification time.
 */
#include "import/progress_log.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "platform/text/utf16.h"

namespace Talvex {
namespace {

// Returns the digest as lowercase hex, two characters per byte with the high nibble first; a byte
// 0xA7 becomes "a7", so an MD5 digest gives 32 characters.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

// Loops because write may accept fewer bytes than asked; an interruption by a signal retries, and
// any other error returns false with errno still set.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Appends everything from the current file offset to end of file; on an error, out keeps what was
// read so far.
bool ReadWhole(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

uint32_t ReadLe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // u[3] is widened before the shift so that a top byte of 0x80 or more cannot overflow a signed
    // int; the bytes 01 02 00 00 give 513.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// Calls `record` for each whole record; returns where the last one ends.
template <class F>
size_t ForEachRecord(const std::string& content, F&& record) {
    size_t position = 0;
    while (content.size() - position >= 4) {
        const uint32_t count = ReadLe32(content.data() + position);
        // Stops when either the header or the body is incomplete: 6 bytes holding a count of 3 and
        // only two key bytes leave position at 0.
        if (content.size() - position - 4 < count) break;
        record(std::string_view(content).substr(position + 4, count));
        position += 4 + static_cast<size_t>(count);
    }
    return position;
}

}  // namespace

std::string ProgressLogPath(const ImportParams& params, std::string_view pstBaseName, std::string_view prefix) {
    // The digest is taken over the wide (UTF-16LE) form of the text.
    const std::string port = std::to_string(params.serverPort);
    std::string wide;
    // The parts are joined with no separator before hashing, and the port enters as its decimal
    // text.
    for (std::string_view part : {prefix, pstBaseName, std::string_view(params.serverHost), std::string_view(port),
                                  std::string_view(params.targetAccount)})
        wide += Platform::Utf8ToUtf16Le(part);
    return params.logDirectory + "/" + Md5Hex(wide) + "_" + std::string(pstBaseName) + ".status";
}

ProgressLog::~ProgressLog() { Close(); }

void ProgressLog::Open(ImportParams& params, std::string_view pstBaseName, std::string_view prefix) {
    // Closing first drops the records of a log opened earlier, so one ProgressLog can be reopened
    // for another PST.
    Close();
    records_.clear();
    recordsRead_ = 0;
    path_ = ProgressLogPath(params, pstBaseName, prefix);
    // Set before the file is opened, so that a later Close clears the records even when opening
    // failed.
    opened_ = true;
    LogMessage("Progress log is: %s", path_);
    params.logFiles.push_back(path_);

    // O_EXCL makes this open fail with EEXIST when the file already exists, which is how a
    // previous run's log is detected; the permissions are owner-only.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EEXIST) {
        // With ignorePreviouslyImported false the old file is removed, so the reopen below creates
        // it empty; otherwise the existing file is reopened and its records are loaded.
        if (!params.ignorePreviouslyImported) {
            LogMessage("Clearing original progress log");
            ::unlink(path_.c_str());
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) {
        LogMessage("**Error**: progress log %s cannot be opened: %s", path_, std::strerror(errno));
        return;
    }
    Load();
}

void ProgressLog::Load() {
    std::string content;
    if (!ReadWhole(fd_, content)) {
        LogMessage("**Error**: progress log %s cannot be read: %s", path_, std::strerror(errno));
        content.clear();
    }
    // Duplicate keys add up, so a key stored twice answers Contains with true twice.
    const size_t position = ForEachRecord(content, [this](std::string_view key) {
        ++records_[std::string(key)];
        ++recordsRead_;
    });
    // A record cut short by an interrupted write would swallow the start of
    // the next one appended; the log continues after the last whole record.
    if (position != content.size()) {
        LogMessage("**Warning**: progress log %s ends in a partial record (%d bytes dropped)", path_,
                   static_cast<int>(content.size() - position));
        if (::ftruncate(fd_, static_cast<off_t>(position)) != 0)
            LogMessage("**Error**: progress log %s cannot be truncated: %s", path_, std::strerror(errno));
    }
    ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
}

bool ProgressLog::Contains(const std::string& key) {
    auto it = records_.find(key);
    if (it == records_.end()) return false;
    // Each match uses up one occurrence; the entry is erased at zero, so later lookups of that key
    // fail.
    if (--it->second == 0) records_.erase(it);
    return true;
}

bool ProgressLog::Append(std::string_view key) {
    if (fd_ < 0) {
        LogMessage("**Error**: progress log is not open; the item is not recorded");
        return false;
    }
    std::string record(4, '\0');
    const auto count = static_cast<uint32_t>(key.size());
    // Writes a four-byte little-endian length header; a 3-byte key gives 03 00 00 00 followed by
    // the key bytes.
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    record.append(key);
    if (WriteAll(fd_, record.data(), record.size())) return true;
    LogMessage("**Error**: progress log %s cannot be written: %s", path_, std::strerror(errno));
    return false;
}

void ProgressLog::Close() {
    if (fd_ >= 0) {
        // Syncs before closing so that confirmed records reach the disk; a sync failure is only
        // logged, and the file is still closed.
        if (::fsync(fd_) != 0)
            LogMessage("**Error**: progress log %s cannot be synced: %s", path_, std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
    }
    if (opened_) {
        opened_ = false;
        LogMessage("Clearing internal progress log entries");
        records_.clear();
        LogMessage("Entries cleared");
    }
}

std::string ProgressLogSummary::DateText() const {
    std::tm t{};
    gmtime_r(&lastWrite, &t);
    // tm_mon counts from 0 and tm_year from 1900, so a lastWrite of 0 gives "01/01/1970, 00:00".
    return Format("%02d/%02d/%04d, %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min);
}

std::optional<ProgressLogSummary> ReadProgressLogForDisplay(const ImportParams& params, std::string_view pstBaseName) {
    const std::string path = ProgressLogPath(params, pstBaseName);
    // Opens read-only with the default prefix, so a missing log returns nullopt and nothing is
    // created.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ProgressLogSummary summary;
    struct stat st {};
    // If fstat fails, lastWrite stays 0.
    if (::fstat(fd, &st) == 0) summary.lastWrite = st.st_mtime;
    std::string content;
    ReadWhole(fd, content);
    ::close(fd);
    // Read errors are not reported, and only the whole records among the bytes read are counted,
    // so a trailing partial record is left out.
    ForEachRecord(content, [&summary](std::string_view) { ++summary.records; });
    return summary;
}

}  // namespace Talvex
