/*
 * Gives every wizard page its shared behaviour. Help builds the user guide's address from the
 * connection fields of the shared import parameters and hands it to the desktop. Buttons supplies
 * the layout that the wizard applies when the page becomes current. Show routes messages through
 * ShowMessage with a catalog caption, and NewForm and NewText build the wrapping layouts the pages
 * fill.
 */
#include "wizard/property_page.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QUrl>

#include "core/format.h"
#include "core/show_message.h"
#include "wizard/catalog_text.h"
#include "wizard/pst_wizard.h"

namespace Talvex::Wizard {

std::string HelpAddress(bool secure, const std::string& host, int port) {
    // Only the scheme, host and port vary: secure adds the s to http, and the port is always
    // written out, even when it is the scheme's default.
    return Format("http%s://%s:%d/%s/%s", secure ? "s" : "", host, port, "talvexAdmin/adminhelp/pdf",
                  "User%20Instructions%20for%20QVR%20Import%20Wizard.pdf");
}

// StrictMode parses the address as given, without repairing malformed parts.
void OpenAddress(const std::string& address) { QDesktopServices::openUrl(QUrl(ToQt(address), QUrl::StrictMode)); }

void OpenLocalFile(const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(path))); }

QVRPropertyPage::QVRPropertyPage(ImportParams& params, QWidget* parent) : QWizardPage(parent), params_(params) {}

void QVRPropertyPage::OnHelp() { OpenAddress(HelpAddress(params_.useSsl, params_.serverHost, params_.serverPort)); }

QList<QWizard::WizardButton> QVRPropertyPage::Buttons() const {
    QList<QWizard::WizardButton> buttons = {QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
                                            QWizard::CancelButton};
    // Help is appended after Cancel only for pages that override HasHelp, so a page without help
    // shows no Help button at all.
    if (HasHelp()) buttons << QWizard::HelpButton;
    return buttons;
}

int QVRPropertyPage::Show(const std::string& text, const char* captionKey, unsigned boxType) {
    return ShowMessage(this, text, MessageCatalog::Text(captionKey), boxType);
}

CPSTWizard* QVRPropertyPage::Sheet() const { return qobject_cast<CPSTWizard*>(wizard()); }

QFormLayout* QVRPropertyPage::NewForm() {
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

QLabel* QVRPropertyPage::NewText(const QString& text, const char* objectName) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setObjectName(objectName);
    return label;
}

}  // namespace Talvex::Wizard
