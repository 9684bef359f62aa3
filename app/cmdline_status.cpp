/*
 * Shows one PST's import progress on the console. When output is a terminal, it keeps seven fixed
 * rows on the alternate screen and redraws single rows by cursor position; otherwise it prints
 * lines, and prints progress only when the whole percentage changes. Start resets everything for a
 * PST, then SetTotal, ItemDone, SetDone and the Report*Text calls update counters and redraw the
 * affected row under drawLock_; most also call Changed. Row builds every row's text from the
 * shared counters. The destructor leaves the alternate screen and reprints the count rows.
 */
#include "app/cmdline_status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "app/interrupt.h"
#include "core/catalog.h"
#include "core/log.h"

namespace Talvex::App {
namespace {

constexpr const char* kBarCharacter = "\xC2\xA6";  // U+00A6 BROKEN BAR
// The destructor reprints rows 1 to 3 of these, leaving out the bar.
constexpr int kCountingRows = 4;                   // bar, progress, errors, warnings
constexpr int kRows = 7;
// Rows are 0-based, and Draw places row r on terminal line r+1.
constexpr int kRateRow = 4, kPstRow = 5, kStopRow = 6;

// "1 h 05 min", "3 min 07 s", "42 s".
std::string Duration(double seconds) {
    // Rounds to whole seconds first: 3725.4 becomes 3725, giving "1 h 02 min", with seconds
    // dropped past an hour.
    const long s = std::lround(seconds);
    if (s >= 3600) return Format("%d h %02d min", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60));
    if (s >= 60) return Format("%d min %02d s", static_cast<int>(s / 60), static_cast<int>(s % 60));
    return Format("%d s", static_cast<int>(s));
}

int TerminalWidth(std::FILE* out) {
    winsize ws{};
    // Falls back to 80 columns when the ioctl fails or reports a width of 0.
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

CmdLineStatus::CmdLineStatus(ImportParams& params, std::FILE* out, bool terminal, int width)
    : params_(params), out_(out), terminal_(terminal), width_(width > 0 ? width : TerminalWidth(out)) {
    // Alternate screen, cursor hidden, at the start of the second row.
    if (terminal_) {
        Write("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J\x1b[2;1H");
        SetAlternateScreen(fileno(out_));  // so that a second Ctrl-C can give the screen back
    }
}

// Terminal drawing is used only when stdout is a tty. Redirected output gets plain lines.
CmdLineStatus::CmdLineStatus(ImportParams& params) : CmdLineStatus(params, stdout, isatty(STDOUT_FILENO) != 0) {}

CmdLineStatus::~CmdLineStatus() {
    if (!terminal_) return;
    SetAlternateScreen(-1);
    std::string last = "\x1b[?25h\x1b[?1049l";
    // The progress, error and warning rows land on the normal screen, so they outlive the run.
    for (int row = 1; row < kCountingRows; ++row) last += Row(row) + "\n";
    Write(last);
}

int CmdLineStatus::Percent(int done, int total) {
    // A total of 0 or less counts as complete: 0 of 0 shows 100%.
    if (total <= 0) return 100;
    // The multiply is done in 64 bits because 30,000,000 × 100 would overflow an int.
    return static_cast<int>(static_cast<int64_t>(done) * 100 / total);
}

std::string CmdLineStatus::Row(int row) const {
    const int done = done_, total = total_;
    switch (row) {
    case 0: {
        // Example: width 80 at 250 of 1000 gives 25%, so 20 bars and 60 spaces. The min caps the
        // bar when done exceeds total.
        int bars = width_ * std::min(Percent(done, total), 100) / 100;
        std::string bar;
        for (int i = 0; i < bars; ++i) bar += kBarCharacter;
        return bar + std::string(static_cast<size_t>(width_ - bars), ' ');
    }
    case 1:
        return MessageCatalog::Text("INFO_OVERALL_PROGRESS") +
               Format("%6d of %6d (%3d%c)", done, total, Percent(done, total), '%');
    case 2: return MessageCatalog::Text("INFO_TOTAL_ERRORS") + Format("%3d", errors_.load());
    case 3: return MessageCatalog::Text("INFO_TOTAL_WARNINGS") + Format("%3d", warnings_.load());
    case kRateRow: {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - rateStart_).count();
        // Counts only the items since rateBase_ and rateStart_, so a count resumed by SetDone does
        // not inflate the rate. The remaining count is clamped at 0.
        return RateText(done - rateBase_, seconds, std::max(total - done, 0));
    }
    case kPstRow: return Format(MessageCatalog::Text("INFO_IMPORTING_PST"), params_.pstPath, account_);
    default: return CancelRequested().load() ? MessageCatalog::Text("INFO_STOPPING") : std::string();
    }
}

std::string CmdLineStatus::RateText(int items, double seconds, int left) {
    // Less than a second or nothing done yet says nothing worth showing.
    if (items <= 0 || seconds < 1.0) return "";
    // Example: 150 items in 60 s is 2.5 per second, so 300 left gives "2 min 00 s".
    const double rate = items / seconds;
    char perSecond[32];
    std::snprintf(perSecond, sizeof perSecond, "%.1f", rate);
    if (left <= 0) return Format(MessageCatalog::Text("INFO_RATE"), std::string(perSecond));
    return Format(MessageCatalog::Text("INFO_RATE_LEFT"), std::string(perSecond), Duration(left / rate));
}

void CmdLineStatus::Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void CmdLineStatus::Draw(int row) {
    // Holds one lock so that a cursor move and its row text from two callers cannot interleave.
    std::lock_guard lock(drawLock_);
    if (terminal_) {
        // The bar, the rate and the stop notice follow the progress row.
        std::string text = Format("\x1b[%d;1H", row + 1) + Row(row) + "\x1b[K";
        if (row == 1)
            for (int follower : {0, kRateRow, kStopRow})
                text += Format("\x1b[%d;1H", follower + 1) + Row(follower) + "\x1b[K";
        Write(text);
        return;
    }
    // In plain output, progress prints only on a new whole percentage, and row 0 is never printed.
    if (row == kRateRow || row == kStopRow) return;  // a plain log gets no changing rows
    if (row == 1) {
        int percent = Percent(done_, total_);
        if (percent == lastPercentShown_) return;
        lastPercentShown_ = percent;
    }
    if (row != 0) Write(Row(row) + "\n");
}

void CmdLineStatus::Start(const std::string& account) {
    errors_ = 0;
    warnings_ = 0;
    done_ = 0;
    total_ = 0;
    // Set to -1 so that the first progress line of a PST always prints.
    lastPercentShown_ = -1;
    account_ = account;
    rateBase_ = 0;
    rateStart_ = std::chrono::steady_clock::now();
    // The PST line first in a plain log, so the lines below are read as its.
    if (!terminal_) Draw(kPstRow);
    for (int row = 0; row < kRows; ++row)
        if (terminal_ || row != kPstRow) Draw(row);
    Changed();
}

void CmdLineStatus::ReportErrorText(const std::string& text) {
    ++errors_;
    params_.reportedMessages.Add(ReportKind::Error, "", text);
    Draw(2);
    Changed();
}

void CmdLineStatus::ReportWarningText(const std::string& text) {
    ++warnings_;
    params_.reportedMessages.Add(ReportKind::Warning, "", text);
    // Unlike ReportErrorText, this does not call Changed.
    Draw(3);
}

void CmdLineStatus::SetTotal(int32_t items) {
    total_ = items;
    Changed();
}

void CmdLineStatus::ItemDone() {
    ++done_;
    Draw(1);
    Changed();
}

void CmdLineStatus::SetDone(int32_t items) {
    done_ = items;
    // A resumed count becomes the new rate base: resuming at 400 measures the rate from 400 at
    // this moment.
    rateBase_ = items;
    rateStart_ = std::chrono::steady_clock::now();
    Draw(1);
    Changed();
}

void CmdLineStatus::Finish() {
    const int errors = errors_, warnings = warnings_;
    const char* key = errors != 0 || warnings != 0 ? "INFO_ERR_WARN" : "INFO_IMPORT_COMPLETED";
    LogMessage("\n%s", Format(MessageCatalog::Text(key), errors, warnings));
}

// Status text goes only to the log, never to the screen.
void CmdLineStatus::SetStatusText(const std::string& text) { LogMessage("%s", text); }

}  // namespace Talvex::App
