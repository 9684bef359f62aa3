/*
 * Collects the PST path and, for a logon with administrator rights, the account and administrator
 * connection to import into. On Next it checks the fields, probes the file again, creates the
 * temporary profile and writes the choices into the shared import parameters. The admin group
 * starts from the remembered admin connection settings, and its target account is refilled
 * whenever the logged-on account changes between visits. Choosing a file through Browse probes it
 * at once and warns when it exceeds the remaining quota.
 */
#include "wizard/pst_page.h"

#include <strings.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/account_check.h"
#include "app/config_xml.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "platform/os/file_open.h"
#include "store/store.h"
#include "wizard/catalog_text.h"
#include "wizard/gui_thread.h"
#include "wizard/pictures.h"

namespace Talvex::Wizard {

CPSTMapiLogon::CPSTMapiLogon(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setTitle(Tr("MAPILOGON_PAGE_HDR_TITLE"));
    setSubTitle(Tr("MAPILOGON_PAGE_HDR_SUBTITLE"));
    setPixmap(QWizard::LogoPixmap, LogoPixmap());

    pstPath_ = new QLineEdit;
    pstPath_->setObjectName("pstEdit");
    browse_ = new QPushButton(Tr("MAPILOGON_PAGE_IDC_BROWSE"));
    browse_->setObjectName("browseButton");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(pstPath_, 1);
    fileRow->addWidget(browse_);
    QFormLayout* file = NewForm();
    file->addRow(Tr("MAPILOGON_PAGE_IDC_PSTFILENAME"), fileRow);

    // The check box of the group is "import into account": the group's
    // fields are enabled only while it is checked.
    adminGroup_ = new QGroupBox(Tr("MAPILOGON_PAGE_IDC_IMPORT"));
    adminGroup_->setObjectName("adminGroup");
    adminGroup_->setCheckable(true);
    targetAccount_ = new QLineEdit;
    targetAccount_->setObjectName("targetAccountEdit");
    // The account field has no label of its own in the form, so it borrows the group's title,
    // stripped of its mnemonic, as its accessible name.
    targetAccount_->setAccessibleName(WithoutMnemonic(adminGroup_->title()));
    adminPort_ = new QLineEdit;
    adminPort_->setObjectName("adminPortEdit");
    // The validator keeps typed values within 0 to 65535, but it still allows an empty field,
    // which CheckFields rejects.
    adminPort_->setValidator(new QIntValidator(0, 65535, adminPort_));
    adminSecure_ = new QCheckBox(Tr("MAPILOGON_PAGE_SECURE_CNXN"));
    adminSecure_->setObjectName("adminSecureCheck");
    QFormLayout* admin = NewForm();
    admin->addRow(targetAccount_);
    admin->addRow(Tr("MAPILOGON_PAGE_ADMIN_PORT"), adminPort_);
    admin->addRow(QString(), adminSecure_);
    adminGroup_->setLayout(admin);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(file);
    layout->addSpacing(12);
    layout->addWidget(adminGroup_);
    layout->addStretch(1);

    const AdminConnectionSettings remembered = ReadAdminConnectionSettings();
    adminPort_->setText(QString::number(remembered.adminPort));
    adminSecure_->setChecked(remembered.adminSecureCon);
    connect(browse_, &QPushButton::clicked, this, &CPSTMapiLogon::OnBrowse);
}

bool CPSTMapiLogon::AdminCapable() const { return params_.adminCapable != 0 || params_.domainAdminCapable != 0; }

bool CPSTMapiLogon::AdminGroupInUse() const { return AdminCapable() && adminGroup_->isChecked(); }

void CPSTMapiLogon::OnSetActive() {
    // Reset on every visit, forward or back, so a value set during an earlier pass does not carry
    // into the next admin check.
    params_.adminAcceptInvalidCert = false;
    adminGroup_->setVisible(AdminCapable());
    // Compared case-insensitively with the account seen on the previous visit. Only a different
    // logon re-checks the group and refills the target account, so the user's edits survive going
    // back and forth. The first visit counts as different when the account is not empty.
    if (strcasecmp(params_.authAccount.c_str(), lastAuthAccount_.c_str()) != 0) {
        adminGroup_->setChecked(true);
        targetAccount_->setText(ToQt(params_.targetAccount));
    }
    lastAuthAccount_ = params_.authAccount;
    pstPath_->setFocus();
}

void CPSTMapiLogon::OnBrowse() {
    const QString path = QFileDialog::getOpenFileName(this, WithoutMnemonic(Tr("MAPILOGON_PAGE_IDC_PSTFILENAME")),
                                                      QDir::homePath(), Tr("MAPILOGON_PAGE_FILE_FILTER"));
    if (!path.isEmpty()) OnFileChosen(path);
}

void CPSTMapiLogon::OnFileChosen(const QString& chosen) {
    const std::string path = FromQt(chosen);
    pstPath_->setText(chosen);
    std::string error;
    if (!Os::ProbeRegularFile(path, &error)) {
        Show(error, "ERR_ERROR", Box::kOk | Box::kIconError);
        pstPath_->clear();
        return;
    }
    struct stat st {};
    // A failed stat counts as size 0, which always passes the quota check below.
    const int64_t size = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
    // A quotaLeft of 0 skips the check; otherwise the question appears only when the file is
    // larger. Example: quotaLeft 10485760 and a 12582912-byte file give 10240 and 12288 KB in the
    // message.
    if (params_.quotaLeft == 0 || params_.quotaLeft >= size) return;
    const std::string question = TrFormat("ERR_QUOTA_MSG", path, params_.quotaLeft / 1024, size / 1024);
    // OK keeps the oversized path; only Cancel clears it.
    if (Show(question, "ERR_SIZE_ERROR", Box::kOkCancel | Box::kIconWarning) == kIdCancel) pstPath_->clear();
}

bool CPSTMapiLogon::CheckFields() {
    const char* problem = nullptr;
    // The checks run in order and stop at the first problem, so only one message is shown. The
    // admin fields count only while the account is admin-capable and the group is checked.
    if (pstPath_->text().trimmed().isEmpty()) problem = "ERR_INVALID_INFO";
    else if (AdminGroupInUse() && targetAccount_->text().trimmed().isEmpty()) problem = "ERR_INVALID_ACCTNAME2";
    else if (AdminGroupInUse() && adminPort_->text().trimmed().isEmpty()) problem = "ERR_INVALID_ADMINPORT";
    if (!problem) return true;
    Show(MessageCatalog::Text(problem), "ERR_INVALID_PARM", Box::kOk | Box::kIconWarning);
    return false;
}

void CPSTMapiLogon::StoreChoices(const std::string& pstPath) {
    // The wizard's destructor deletes the profile while this name still equals tempProfileName.
    params_.profileName = params_.tempProfileName;
    params_.pstPath = pstPath;
    params_.pstBaseName = PstBaseName(pstPath);
    params_.adminMode = AdminGroupInUse();
    if (params_.adminMode) {
        params_.targetAccount = FromQt(targetAccount_->text().trimmed());
        params_.adminPort = LeadingInteger(FromQt(adminPort_->text()));
        params_.adminSsl = adminSecure_->isChecked();
    } else {
        // Without admin mode, the import goes into the account that logged on.
        params_.targetAccount = params_.authAccount;
    }
}

bool CPSTMapiLogon::validatePage() {
    if (!CheckFields()) return false;
    const std::string pstPath = FromQt(pstPath_->text().trimmed());
    // A typed path was never probed: a FIFO there would hang the import.
    if (std::string error; !Os::ProbeRegularFile(pstPath, &error)) {
        Show(pstPath + ": " + error, "ERR_ERROR", Box::kOk | Box::kIconError);
        return false;
    }
    // The Outlook session of an earlier import has nothing to release here:
    // the store is read directly, without a mail client.
    if (!MAPI::CreatePstProfile(pstPath, true, params_.outlookVersion, params_.tempProfileName)) {
        Show(MessageCatalog::Text("ERR_TEMP_PROFILE_CREATE_FAIL"), "ERR_ERROR", Box::kOk | Box::kIconError);
        return false;
    }
    StoreChoices(pstPath);
    if (!params_.adminMode) return true;
    bool checked = false;
    // checked is captured by reference and read right after, so the admin check has to be complete
    // when WaitOffGuiThread returns. The page advances only when it succeeded.
    WaitOffGuiThread(this, [&] { checked = App::CheckTargetAsAdmin(params_); });
    return checked;
}

}  // namespace Talvex::Wizard
