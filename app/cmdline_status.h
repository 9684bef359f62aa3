// The progress display of command-line mode. On a terminal it takes the
// alternate screen and keeps four rows up to date: a bar of '¦' as wide as
// the share of items done, "Overall Progress: done of total (pct%)", the
// error count and the warning count; leaving, it restores the screen and
// prints the last state of the rows there. When standard output is not a
// terminal it writes plain lines instead: one per whole percent reached and
// one per error or warning.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/import_params.h"
#include "core/import_progress.h"

namespace Talvex::App {

class CmdLineStatus : public IImportProgress {
public:
    // `width` 0 asks the terminal for its width (80 when unknown).
    CmdLineStatus(ImportParams& params, std::FILE* out, bool terminal, int width = 0);
    // Standard output, as a terminal when it is one.
    explicit CmdLineStatus(ImportParams& params);
    ~CmdLineStatus() override;

    void Start(const std::string& account) override;
    void ReportErrorText(const std::string& text) override;
    void ReportWarningText(const std::string& text) override;
    void SetTotal(int32_t items) override;
    void ItemDone() override;
    void SetDone(int32_t items) override;
    void Poll() override {}
    void Finish() override;
    void SetStatusText(const std::string& text) override;

    int Errors() const { return errors_; }
    int Warnings() const { return warnings_; }
    int Done() const { return done_; }
    int Total() const { return total_; }

    // done * 100 / total, truncated; 100 when total is 0.
    static int Percent(int done, int total);
    // The texts of the four rows (row 0 the bar for `width` columns).
    std::string Row(int row) const;

private:
    void Draw(int row);
    void Write(const std::string& text);

    ImportParams& params_;
    std::FILE* out_;
    bool terminal_;
    int width_;
    std::mutex drawLock_;
    std::atomic<int> errors_{0};
    std::atomic<int> warnings_{0};
    std::atomic<int> done_{0};
    std::atomic<int> total_{0};
    int lastPercentShown_ = -1;
};

}  // namespace Talvex::App
