// Page 1: the server and the account to import into. Next validates the
// fields, connects and logs on (off the user-interface thread), asks about an
// invalid certificate, and on success fills the connection fields of
// ImportParams and starts the newer-version check.
#pragma once

#include "wizard/destination_logon.h"
#include "wizard/property_page.h"

class QCheckBox;
class QLineEdit;

namespace Talvex::Wizard {

class CPSTDestinationPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTDestinationPage(ImportParams& params, QWidget* parent = nullptr);

    void OnSetActive() override;
    bool validatePage() override;
    bool HasHelp() const override { return true; }
    void OnHelp() override;

private:
    void OnSecureToggled(bool secure);
    bool CheckFields();
    DestinationInput Input() const;
    void Accept(const DestinationInput& input, const LogonOutcome& outcome);

    QLineEdit* host_;
    QLineEdit* port_;
    QCheckBox* secure_;
    QLineEdit* user_;
    QLineEdit* password_;
    int plainPort_ = kDefaultServerPort;
    int securePort_ = 443;
};

}  // namespace Talvex::Wizard
