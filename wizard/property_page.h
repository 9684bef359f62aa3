// QVRPropertyPage: what every page of the wizard shares. A page is built once
// (its fields keep their values between visits), is told each time it
// becomes the current page (OnSetActive, going forward or back, as a
// property sheet tells its pages), names the wizard buttons it shows, shows
// its messages through ShowMessage with itself as the owner, and may answer
// the Help button with the server's user guide.
#pragma once

#include <QList>
#include <QWizard>
#include <QWizardPage>
#include <string>

#include "core/import_params.h"

class QFormLayout;
class QLabel;

namespace Talvex::Wizard {

class CPSTWizard;

// "http[s]://host:port/talvexAdmin/adminhelp/pdf/User%20Instructions%20for%20QVR%20Import%20Wizard.pdf".
std::string HelpAddress(bool secure, const std::string& host, int port);

// Opens an address or a local file with the desktop's default handler.
void OpenAddress(const std::string& address);
void OpenLocalFile(const std::string& path);

class QVRPropertyPage : public QWizardPage {
    Q_OBJECT
public:
    explicit QVRPropertyPage(ImportParams& params, QWidget* parent = nullptr);

    // Called whenever the page becomes the current one.
    virtual void OnSetActive() {}
    // Whether the page answers the Help button, and the answer.
    virtual bool HasHelp() const { return false; }
    virtual void OnHelp();
    // The wizard buttons shown while this page is current.
    virtual QList<QWizard::WizardButton> Buttons() const;

    // A property sheet page keeps what the user typed when the user goes back.
    void cleanupPage() override {}

protected:
    // ShowMessage owned by this page, with the caption's catalog text.
    int Show(const std::string& text, const char* captionKey, unsigned boxType);
    CPSTWizard* Sheet() const;

    // A form that moves a field under its label when the label is too long
    // for one row (long German labels), instead of widening the wizard.
    static QFormLayout* NewForm();
    // A word-wrapped explanatory text.
    static QLabel* NewText(const QString& text, const char* objectName);

    ImportParams& params_;
};

}  // namespace Talvex::Wizard
