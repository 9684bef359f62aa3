// Page 2: the PST file, and for an account with administrator rights the
// account to import into with the administrator connection. Next creates
// the temporary profile for the PST and, for an import into another
// account, checks that account as administrator (off the user-interface
// thread).
#pragma once

#include "wizard/property_page.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace Talvex::Wizard {

class CPSTMapiLogon : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTMapiLogon(ImportParams& params, QWidget* parent = nullptr);

    void OnSetActive() override;
    bool validatePage() override;
    bool HasHelp() const override { return true; }

    // What Browse does with the file the user picked (tests call it
    // directly instead of driving the file dialog).
    void OnFileChosen(const QString& path);

private:
    void OnBrowse();
    bool AdminCapable() const;
    bool AdminGroupInUse() const;
    bool CheckFields();
    void StoreChoices(const std::string& pstPath);

    QLineEdit* pstPath_;
    QPushButton* browse_;
    QGroupBox* adminGroup_;
    QLineEdit* targetAccount_;
    QLineEdit* adminPort_;
    QCheckBox* adminSecure_;
    std::string lastAuthAccount_;
};

}  // namespace Talvex::Wizard
