// Page 0: the welcome page, with the product, its copyright line and a link
// to the licence. It has no header; the watermark strip stands at its left.
#pragma once

#include "wizard/property_page.h"

namespace Talvex::Wizard {

class CPSTIntroPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTIntroPage(ImportParams& params, QWidget* parent = nullptr);
    QList<QWizard::WizardButton> Buttons() const override;
};

}  // namespace Talvex::Wizard
