/*
 * Builds the closing console lines and the JSON report from one RunReport. RunTotals sums the
 * counts of every PST into a PstOutcome whose time is the run's own, and both RunSummaryLine and
 * the totals block of ReportJson are made from it. ReportJson nests the imports, their PSTs and
 * each attempt's statistics in the order the record holds them. WriteReport writes that text to a
 * side file before renaming it over the target.
 */
#include "app/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/catalog.h"
#include "core/format.h"
#include "talvex_version.h"

namespace Talvex::App {
namespace {

using Json = nlohmann::ordered_json;

// Statistics times are counted in ticks of 100 ns, so 32,000,000 ticks are 3.2 seconds.
constexpr double kTicksPerSecond = 1e7;

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double AttemptSeconds(const ImportStatistics& s) {
    // An attempt with no end time yet is measured up to now.
    const int64_t end = s.endTime != 0 ? s.endTime : FileTimeNow();
    return static_cast<double>(end - s.startTime) / kTicksPerSecond;
}

// What the statistics block of one attempt says.
Json AttemptJson(const ImportStatistics& s) {
    return {{"attempted", s.itemsAttempted},
            {"skipped", s.itemsSkipped},
            {"imported", s.itemsImported},
            {"lostItems", s.itemsLost},
            {"lostAttachments", s.attachmentsLost},
            {"seconds", AttemptSeconds(s)},
            {"batches", s.batches},
            {"bytes", s.totalBytes}};
}

Json PstJson(const PstOutcome& p) {
    Json j = {{"pst", p.pst}, {"account", p.account}, {"ran", p.ran}};
    if (!p.ran) j["notRun"] = p.notRun;
    j["found"] = p.found;
    j["imported"] = p.imported;
    j["skipped"] = p.skipped;
    j["failed"] = p.failed;
    j["lost"] = {{"items", p.lostItems}, {"attachments", p.lostAttachments}, {"uncounted", p.uncountedLosses}};
    j["errors"] = p.errors;
    j["warnings"] = p.warnings;
    j["seconds"] = p.seconds;
    j["rate"] = p.Rate();
    Json attempts = Json::array();
    for (const ImportStatistics& s : p.attempts) attempts.push_back(AttemptJson(s));
    j["attempts"] = attempts;
    return j;
}

Json TotalsJson(const PstOutcome& t, size_t pstCount) {
    // Warnings appear as a count here, while each PST in the imports list carries its own texts.
    return {{"psts", pstCount},
            {"found", t.found},
            {"imported", t.imported},
            {"skipped", t.skipped},
            {"failed", t.failed},
            {"lost", {{"items", t.lostItems}, {"attachments", t.lostAttachments}, {"uncounted", t.uncountedLosses}}},
            {"warnings", t.warnings.size()},
            {"seconds", t.seconds},
            {"rate", t.Rate()}};
}

size_t PstCount(const RunReport& report) {
    size_t n = 0;
    for (const ImportOutcome& i : report.imports) n += i.psts.size();
    return n;
}

}  // namespace

PstOutcome RunTotals(const RunReport& report) {
    PstOutcome t;
    for (const ImportOutcome& i : report.imports)
        for (const PstOutcome& p : i.psts) {
            t.found += p.found;
            t.imported += p.imported;
            t.skipped += p.skipped;
            t.failed += p.failed;
            t.lostItems += p.lostItems;
            t.lostAttachments += p.lostAttachments;
            t.uncountedLosses += p.uncountedLosses;
            // Warning texts are gathered; error texts and attempts are not.
            t.warnings.insert(t.warnings.end(), p.warnings.begin(), p.warnings.end());
        }
    // The run's wall time, not the sum of the PSTs' times, so the total rate is imported items per
    // second of the whole run.
    t.seconds = report.seconds;
    return t;
}

std::string PstSummaryLine(const PstOutcome& p) {
    return Format(MessageCatalog::Text("INFO_PST_SUMMARY"), FileName(p.pst), p.account, p.imported, p.skipped, p.failed,
                  static_cast<int>(p.warnings.size()), OneDecimal(p.seconds), OneDecimal(p.Rate()));
}

std::string RunSummaryLine(const RunReport& report) {
    const PstOutcome t = RunTotals(report);
    return Format(MessageCatalog::Text("INFO_RUN_SUMMARY"), static_cast<int>(PstCount(report)), t.imported, t.skipped,
                  t.failed, static_cast<int>(t.warnings.size()), OneDecimal(t.seconds), OneDecimal(t.Rate()));
}

std::string ReportJson(const RunReport& report) {
    Json j = {{"program", "qvr-import"},
              {"version", TALVEX_VERSION},
              {"configuration", report.configuration},
              {"log", report.log},
              {"dryRun", report.dryRun}};
    if (!report.shard.empty()) j["shard"] = report.shard;
    j["interrupted"] = report.interruptedBy != 0;
    if (report.interruptedBy != 0) j["signal"] = report.interruptedBy;
    j["exitStatus"] = report.exitStatus;
    j["totals"] = TotalsJson(RunTotals(report), PstCount(report));
    j["problems"] = report.problems;
    Json imports = Json::array();
    for (const ImportOutcome& i : report.imports) {
        Json ji = {{"index", i.index}, {"target", i.target}, {"ran", i.ran}};
        if (!i.ran) ji["notRun"] = i.notRun;
        Json psts = Json::array();
        for (const PstOutcome& p : i.psts) psts.push_back(PstJson(p));
        ji["psts"] = psts;
        imports.push_back(ji);
    }
    j["imports"] = imports;
    // Indented by two spaces; text that is not valid UTF-8 is replaced rather than making dump
    // throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteReport(const RunReport& report, const std::string& path, std::string& error) {
    const std::string text = ReportJson(report);
    const std::string partial = path + ".partial";
    // O_NOFOLLOW makes the open fail when the .partial name is a symbolic link; mode 0600 applies
    // only when the file is created.
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0;
    // write may take only part of the text, so the loop goes on from where it stopped and retries
    // after EINTR.
    for (size_t done = 0; written && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += static_cast<size_t>(n);
    }
    // close can report a write error that appeared late, so its failure counts as a failed write.
    if (fd >= 0 && close(fd) != 0) written = false;
    // rename replaces path in one step, so a reader sees the old report or the whole new one; on
    // failure the side file is removed and path is left as it was.
    if (!written || rename(partial.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace Talvex::App
