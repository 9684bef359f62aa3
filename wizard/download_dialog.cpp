/*
 * Builds the dialog that offers a newer version: a wrapped catalog text, a rich-text link, and a
 * single Cancel button that rejects the dialog. The address is stored in the dialog, and
 * activating the link hands that stored copy to OpenAddress.
 */
#include "wizard/download_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "wizard/catalog_text.h"
#include "wizard/pictures.h"
#include "wizard/property_page.h"

namespace Talvex::Wizard {

CDownloadNewVersion::CDownloadNewVersion(const std::string& address, QWidget* parent)
    : QDialog(parent), address_(address) {
    setObjectName("downloadNewVersion");
    setWindowTitle(Tr("LATEST_VERSION_CAPTION"));
    setWindowIcon(ProgramIcon());

    auto* info = new QLabel(Tr("LATEST_VERSION_INFO"));
    info->setObjectName("latestVersionInfo");
    info->setWordWrap(true);
    // The address is shown as the link's tool tip; the link itself is the catalog's text.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(ToQt(address).toHtmlEscaped(), Tr("LATEST_VERSION_CLICK").toHtmlEscaped()));
    link->setObjectName("downloadLink");
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setToolTip(ToQt(address));
    // The lambda ignores the href the signal passes and opens address_ instead. That member lives
    // as long as the dialog, so the link can be clicked at any time while the dialog is open.
    connect(link, &QLabel::linkActivated, this, [this] { OpenAddress(address_); });

    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(Tr("LATEST_VERSION_CANCEL"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("latestVersionCancel");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(link);
    layout->addWidget(buttons);
}

}  // namespace Talvex::Wizard
