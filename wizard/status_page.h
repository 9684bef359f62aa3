// Page 5: runs the import. Becoming the current page opens the import's log,
// writes the options block and starts the worker routine on a thread of its
// own; the page shows the progress bar and the one-row status list from the
// relay's queued signals, asks before a cancel, and when the worker calls
// Finish it shows the summary box and moves on to the completion page.
#pragma once

#include <memory>
#include <thread>

#include "wizard/property_page.h"
#include "wizard/status_progress.h"

class QLabel;
class QProgressBar;
class QTreeWidget;

namespace Talvex::Wizard {

class CPSTStatusPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTStatusPage(ImportParams& params, QWidget* parent = nullptr);
    ~CPSTStatusPage() override;

    void OnSetActive() override;
    bool isComplete() const override { return false; }
    bool validatePage() override { return !running_; }
    bool HasHelp() const override { return true; }
    QList<QWizard::WizardButton> Buttons() const override;

    bool ImportRunning() const { return running_; }
    // The Cancel button while the import runs: asks, then sets the cancel
    // flag; the worker ends between items and Finish leads on.
    void CancelQuery();
    // Waits (keeping the window alive) until a running import has ended.
    void WaitForImportEnd();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LogImportOptions();
    void OnStarted(const QString& account);
    void OnProgress(int done, int total, int errors, int warnings);
    void OnStatusText(const QString& text);
    void OnFinished();
    void ResizeColumns();

    QLabel* importing_;
    QLabel* pstName_;
    QLabel* server_;
    QProgressBar* bar_;
    QTreeWidget* list_;
    ImportProgressRelay relay_;
    std::unique_ptr<StatusProgress> progress_;
    std::thread worker_;
    bool running_ = false;
};

}  // namespace Talvex::Wizard
