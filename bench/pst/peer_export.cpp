/*
 * Runs an external PST exporter (readpst or pffexport) as a child process and turns what it wrote
 * into a multiset of per-item digests. RunPeer empties a per-peer directory under the scratch
 * path, hands the command to Run, and then calls the collector that matches the peer. Run forks,
 * sends the child's standard streams to /dev/null, polls for its end every 5 ms, and kills it once
 * the deadline passes. For readpst, each output file is one item, with its volatile text
 * normalised away. For pffexport, each item directory is flattened by TreeText into one string.
 * Equal digests share a count in PeerRun::items, and the directory is removed afterwards.
 */
#include "bench/pst/peer_export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

namespace Talvex::PstBench {

namespace fs = std::filesystem;

// Sums the counts, so duplicate items each count: {A: 2, B: 1} gives 3.
size_t PeerRun::ItemCount() const {
    size_t n = 0;
    for (const auto& [digest, count] : items) n += count;
    return n;
}

// Any value other than Readpst maps to "pffexport".
const char* PeerName(Peer peer) { return peer == Peer::Readpst ? "readpst" : "pffexport"; }

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened reads as empty.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// readpst writes a random MIME boundary per message and the time of the
// export into calendar items; neither says anything about the item.
std::string NormaliseReadpst(const std::string& text) {
    // The patterns are compiled once; replacing each match with a constant lets two exports of the
    // same message compare equal.
    static const std::regex boundary("boundary-LibPST-iamunique-[0-9]+_-_-");
    static const std::regex stamp("\nDTSTAMP:[0-9TZ]+");
    // The DTSTAMP key is kept and only its digits, T and Z are dropped, so calendar items still
    // differ by everything else.
    return std::regex_replace(std::regex_replace(text, boundary, "boundary"), stamp, "\nDTSTAMP");
}

// Every file below `dir`, by path relative to it, with its contents.
std::string TreeText(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    // With the error_code overload, an unreadable or missing directory ends the walk quietly,
    // leaving the files gathered so far.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.emplace_back(fs::relative(it->path(), dir).string(), ReadAll(it->path()));
    // Sorting by relative path makes the text independent of the order the filesystem lists
    // entries in.
    std::sort(files.begin(), files.end());
    std::string text;
    // Each file is framed as name, size and contents; the size marks where the contents end, so
    // contents cannot be mistaken for the next file's name.
    for (const auto& [name, content] : files) text += name + "\n" + std::to_string(content.size()) + "\n" + content;
    return text;
}

// pffexport writes an item as a directory "Message00001", "Contact00002",
// ... holding its text files and its attachments; folders hold items and
// folders.
bool IsItemDirectory(const std::string& name) {
    // regex_match needs the whole name to fit: "Message00001" matches, while "Inbox" and
    // "Message000012" do not.
    static const std::regex item("[A-Za-z ]+[0-9]{5}");
    return std::regex_match(name, item);
}

// An item directory is digested whole and not descended into, so its attachments become part of
// the item; any other directory is treated as a folder and searched recursively.
void CollectPffexport(const fs::path& dir, PeerRun& run) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) continue;
        // operator[] creates a zero count for a new digest before incrementing it.
        if (IsItemDirectory(it->path().filename().string())) ++run.items[TreeText(it->path())];
        else CollectPffexport(it->path(), run);
    }
}

// Every regular file anywhere below dir counts as one readpst item.
void CollectReadpst(const fs::path& dir, PeerRun& run) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) ++run.items[NormaliseReadpst(ReadAll(it->path()))];
}

// Runs `argv` with output discarded; waits at most `timeoutSeconds`.
void Run(const std::vector<std::string>& argv, int timeoutSeconds, PeerRun& run) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        // This runs only in the child, so the exporter's output cannot mix with the benchmark's
        // own.
        dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
        std::vector<char*> args;
        // execvp takes non-const pointers; the strings in argv stay alive until the exec replaces
        // the process.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if exec fails; _exit skips the parent's copied stdio buffers and exit
        // handlers, and the parent then sees exit code 127.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop check the deadline between polls instead of blocking.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child; exitCode stays 0 in this case.
            waitpid(pid, &status, 0);
            run.crashed = true;
            run.how = "timeout";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal is a crash, for example "signal 11"; otherwise only its exit code
    // is kept.
    if (WIFSIGNALED(status)) {
        run.crashed = true;
        run.how = "signal " + std::to_string(WTERMSIG(status));
    } else {
        run.exitCode = WEXITSTATUS(status);
    }
}

}  // namespace

PeerRun RunPeer(Peer peer, const std::string& pst, const std::string& scratch, int timeoutSeconds) {
    PeerRun run;
    const fs::path out = fs::path(scratch) / PeerName(peer);
    // Removing leftovers first means the collectors see only this run's output.
    fs::remove_all(out);
    fs::create_directories(out);
    if (peer == Peer::Readpst) {
        Run({"readpst", "-e", "-q", "-o", out.string(), pst}, timeoutSeconds, run);
        CollectReadpst(out, run);
    } else {
        const fs::path base = out / "x";
        // The collector reads "x.export" next to the target base "x".
        Run({"pffexport", "-q", "-t", base.string(), pst}, timeoutSeconds, run);
        CollectPffexport(out / "x.export", run);
    }
    // The items already live in run as strings, so the export directory is no longer needed.
    fs::remove_all(out);
    return run;
}

}  // namespace Talvex::PstBench
