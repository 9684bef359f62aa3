#include "wizard/intro_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "wizard/catalog_text.h"
#include "wizard/pictures.h"

namespace Talvex::Wizard {

CPSTIntroPage::CPSTIntroPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setPixmap(QWizard::WatermarkPixmap, WatermarkPixmap());
    auto* layout = new QVBoxLayout(this);

    QLabel* welcome = NewText(Tr("INTRO_PAGE_IDC_WELCOME"), "welcome");
    QFont big = welcome->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    welcome->setFont(big);
    layout->addWidget(welcome);

    const QString guide = Tr("INTRO_PAGE_IDC_GUIDE");
    // An empty guide text from the catalog adds no label, so no blank gap appears.
    if (!guide.isEmpty()) layout->addWidget(NewText(guide, "guide"));
    layout->addStretch(1);
    layout->addWidget(NewText(Tr("INTRO_PAGE_IDC_QVR"), "productLine"));
    layout->addWidget(NewText(Tr("INTRO_PAGE_IDC_COPYRIGHT"), "copyright"));

    const QString address = Tr("INTRO_PAGE_IDC_LICENSEURL");
    // The catalog's address is both the href and the visible text, HTML-escaped in each place. It
    // opens in the desktop's browser through Qt itself.
    QLabel* licence = NewText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()), "licenseLink");
    licence->setTextFormat(Qt::RichText);
    licence->setOpenExternalLinks(true);
    licence->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(licence);
}

QList<QWizard::WizardButton> CPSTIntroPage::Buttons() const {
    return {QWizard::Stretch, QWizard::NextButton, QWizard::CancelButton};
}

}  // namespace Talvex::Wizard
