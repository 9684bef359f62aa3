// CPSTWizard: the seven pages in one QWizard. It shows on each page the
// buttons that page names, tells a page when it becomes current, routes Help
// to the current page, turns Cancel during an import into the status page's
// question, runs the newer-version check in the background, and on the way
// out deletes a temporary profile no import used.
#pragma once

#include <QWizard>
#include <optional>
#include <string>
#include <thread>

#include "core/import_params.h"
#include "wizard/page_ids.h"

namespace Talvex::Wizard {

class CPSTStatusPage;
class QVRPropertyPage;

class CPSTWizard : public QWizard {
    Q_OBJECT
public:
    explicit CPSTWizard(ImportParams& params, QWidget* parent = nullptr);
    ~CPSTWizard() override;

    ImportParams& Params() { return params_; }
    QVRPropertyPage* Page(PageId id) const;

    // The completion page's Import Another: back to the destination page,
    // from where the user walks through the pages again.
    void ImportAnother();

    // After the destination page's logon: compares versions and looks for a
    // download link on a thread of its own; the dialog appears when one is
    // found. The wizard goes on either way.
    void StartNewerVersionCheck(const std::string& host);
    // Where the download page is read (80, as the server publishes it;
    // tests point it at the simulator).
    void SetDownloadPagePort(int port) { downloadPagePort_ = port; }

    void reject() override;

signals:
    // The newer-version check ended; `address` is empty when nothing is offered.
    void newerVersionChecked(const QString& address);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCurrentIdChanged(int id);
    void OnHelp();
    void OnNewerVersionFound(const QString& address);
    CPSTStatusPage* StatusPage() const;

    ImportParams& params_;
    int downloadPagePort_;
    std::thread versionCheck_;
};

}  // namespace Talvex::Wizard
