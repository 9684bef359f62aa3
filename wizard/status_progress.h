// The status page's side of IImportProgress. The import's thread calls it;
// it keeps the counts in atomics, appends errors and warnings to
// reportedMessages (whose own lock is the entry lock), and tells the page
// through the signals of a relay object that lives on the user-interface
// thread, so every widget update is queued there. Progress is sent at most
// every 100 ms (a 20,000-item import would otherwise queue 20,000 repaints);
// Finish sends the last state before `finished`.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "core/import_params.h"
#include "core/import_progress.h"

namespace Talvex::Wizard {

class ImportProgressRelay : public QObject {
    Q_OBJECT
signals:
    void started(const QString& account);
    void progressed(int done, int total, int errors, int warnings);
    void statusText(const QString& text);
    void finished();
};

class StatusProgress : public IImportProgress {
public:
    StatusProgress(ImportParams& params, ImportProgressRelay& relay);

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

private:
    void SendProgress(bool now);
    std::string Account() const;

    ImportParams& params_;
    ImportProgressRelay& relay_;
    std::atomic<int> errors_{0};
    std::atomic<int> warnings_{0};
    std::atomic<int> done_{0};
    std::atomic<int> total_{0};
    std::atomic<int64_t> lastSentMs_{0};
    mutable std::mutex accountLock_;
    std::string account_;
    int crashAfterItems_ = 0;  // test-only fault injection, see the .cpp
};

}  // namespace Talvex::Wizard
