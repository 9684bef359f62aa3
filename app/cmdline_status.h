// The progress display of command-line mode. On a terminal it takes the
// alternate screen and keeps four rows up to date: a bar of '¦' as wide as
// the share of items done, "Overall Progress: done of total (pct%)", the
// error count and the warning count; below them the rate (items per second)
// with the time left, the PST and its account, and once a stop was asked
// for, that the import stops after the current item. Leaving, it restores
// the screen and prints the last state of the counting rows there. When
// standard output is not a terminal it writes plain lines instead: the PST
// and its account, one line per whole percent reached and one per error or
// warning.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

    // Called after each change of the counts (a job process of --jobs tells
    // its parent through it); on the thread that made the change.
    void SetListener(std::function<void(const CmdLineStatus&)> listener) { listener_ = std::move(listener); }

    int Errors() const { return errors_; }
    int Warnings() const { return warnings_; }
    int Done() const { return done_; }
    int Total() const { return total_; }

    // done * 100 / total, truncated; 100 when total is 0.
    static int Percent(int done, int total);
    // "12.5 items/s, about 1 min 20 s left" for `items` done in `seconds`
    // with `left` to go; "" until there is something to measure.
    static std::string RateText(int items, double seconds, int left);
    // The texts of the rows: 0 the bar for `width` columns, 1 progress, 2
    // errors, 3 warnings, 4 rate and time left, 5 the PST and its account,
    // 6 the stop notice (empty unless a stop was asked for).
    std::string Row(int row) const;

private:
    void Draw(int row);
    void Changed() {
        if (listener_) listener_(*this);
    }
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
    // The rate counts from the first SetDone (the items a previous run
    // imported are set done at once and are not part of it) or from Start.
    std::chrono::steady_clock::time_point rateStart_ = std::chrono::steady_clock::now();
    std::atomic<int> rateBase_{0};
    std::string account_;
    std::function<void(const CmdLineStatus&)> listener_;
};

}  // namespace Talvex::App
