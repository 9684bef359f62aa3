// Page 6: every error and warning of the import and the log files, with
// buttons to open the log and to import another PST, and the choice to
// delete all log files. Finish remembers the connection values.
#pragma once

#include "wizard/property_page.h"

class QTreeWidget;

namespace Talvex::Wizard {

class WrappingCheck;

class CPSTCompletionPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTCompletionPage(ImportParams& params, QWidget* parent = nullptr);

    void OnSetActive() override;
    bool validatePage() override;  // Finish
    bool HasHelp() const override { return true; }
    QList<QWizard::WizardButton> Buttons() const override;

    void OnOpenLog();
    void OnImportAnother();

private:
    void AddRow(const QString& path, const QString& type, const QString& description, const QIcon& icon);
    void CloseAndMaybeDeleteLogs();

    QTreeWidget* list_;
    WrappingCheck* deleteLogs_;
};

}  // namespace Talvex::Wizard
