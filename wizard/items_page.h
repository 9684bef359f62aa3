// Page 3: which kinds of item to import, and the conversion of meetings the
// user organised under an old address.
#pragma once

#include "wizard/property_page.h"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace Talvex::Wizard {

class WrappingCheck;

class CItemsOptionsPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CItemsOptionsPage(ImportParams& params, QWidget* parent = nullptr);

    void OnSetActive() override;
    bool validatePage() override;

private:
    void UpdateCalendarFields();

    WrappingCheck* mails_;
    WrappingCheck* contacts_;
    WrappingCheck* tasks_;
    WrappingCheck* calendar_;
    QGroupBox* calendarGroup_;
    WrappingCheck* conversion_;
    QLabel* oldAddressLabel_;
    QLineEdit* oldAddress_;
};

}  // namespace Talvex::Wizard
