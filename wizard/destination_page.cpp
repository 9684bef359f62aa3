/*
 * Builds the first page, where the user names the server, port, TLS choice and account, seeded
 * from the remembered settings. Next checks the fields and runs AuthenticateUser off the
 * user-interface thread. On a certificate failure, it asks whether to accept the certificate and
 * tries once more. Only a successful logon copies the connection and account values into
 * ImportParams; every failure shows a message and keeps the user on the page.
 */
#include "wizard/destination_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/settings.h"
#include "core/show_message.h"
#include "wizard/catalog_text.h"
#include "wizard/gui_thread.h"
#include "wizard/pictures.h"
#include "wizard/pst_wizard.h"

namespace Talvex::Wizard {
namespace {

QLineEdit* NewEdit(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    return edit;
}

}  // namespace

CPSTDestinationPage::CPSTDestinationPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setTitle(Tr("DESTINATION_PAGE_HDR_TITLE"));
    setSubTitle(Tr("DESTINATION_PAGE_HDR_SUBTITLE"));
    setPixmap(QWizard::LogoPixmap, LogoPixmap());

    host_ = NewEdit("hostEdit");
    host_->setMaxLength(static_cast<int>(kHostNameMaxChars));
    port_ = NewEdit("portEdit");
    port_->setValidator(new QIntValidator(0, 65535, port_));
    secure_ = new QCheckBox(Tr("DESTINATION_PAGE_IDC_CHECK_SECURE_CNXN"));
    secure_->setObjectName("secureCheck");
    user_ = NewEdit("userEdit");
    password_ = NewEdit("passwordEdit");
    password_->setEchoMode(QLineEdit::Password);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NewText(Tr("DESTINATION_PAGE_IDC_HOSTANDPORT"), "hostAndPortText"));
    QFormLayout* server = NewForm();
    server->addRow(Tr("DESTINATION_PAGE_IDC_HOSTNAME"), host_);
    server->addRow(Tr("DESTINATION_PAGE_IDC_PORT"), port_);
    server->addRow(QString(), secure_);
    layout->addLayout(server);
    layout->addSpacing(12);
    layout->addWidget(NewText(Tr("DESTINATION_PAGE_IDC_UNAMANDPWD"), "userAndPasswordText"));
    QFormLayout* account = NewForm();
    account->addRow(Tr("DESTINATION_PAGE_IDC_USERNAME"), user_);
    account->addRow(Tr("DESTINATION_PAGE_IDC_PASSWORD"), password_);
    layout->addLayout(account);
    layout->addStretch(1);

    // Dialog initialisation: config.xml seeds the remembered values first.
    ApplyRegistryConfigFile();
    // The remembered port goes to the remembered TLS state. The other state keeps its default:
    // kDefaultServerPort for plain, 443 for secure.
    const DestinationSettings remembered = ReadDestinationSettings();
    (remembered.secureCon ? securePort_ : plainPort_) = remembered.port;
    host_->setText(ToQt(remembered.hostName));
    secure_->setChecked(remembered.secureCon);
    port_->setText(QString::number(remembered.port));
    params_.adminCapable = 0;
    params_.domainAdminCapable = 0;
    // Connected after setChecked, so seeding the box does not fire OnSecureToggled and overwrite
    // the remembered port.
    connect(secure_, &QCheckBox::toggled, this, &CPSTDestinationPage::OnSecureToggled);
}

// Example: on plain with "8080" typed, ticking TLS stores 8080 as the plain port and shows the
// secure one (443 unless remembered otherwise). Unticking brings 8080 back.
void CPSTDestinationPage::OnSecureToggled(bool secure) {
    // The port typed for the state being left is remembered for it.
    (secure ? plainPort_ : securePort_) = LeadingInteger(FromQt(port_->text()));
    port_->setText(QString::number(secure ? securePort_ : plainPort_));
}

void CPSTDestinationPage::OnSetActive() {
    // Each visit starts without certificate consent.
    params_.acceptInvalidCert = false;
    params_.organizerAddresses.clear();
    host_->setFocus();
}

DestinationInput CPSTDestinationPage::Input() const {
    // Host and user are trimmed; the password is kept exactly as typed.
    return {FromQt(host_->text().trimmed()), LeadingInteger(FromQt(port_->text())), secure_->isChecked(),
            FromQt(user_->text().trimmed()), FromQt(password_->text())};
}

bool CPSTDestinationPage::CheckFields() {
    const DestinationInput input = Input();
    const char* problem = nullptr;
    // Only the first problem, in the order host, user, password, is reported. A host ending in "."
    // such as "mail.example." is refused.
    if (input.host.empty() || input.host.back() == '.') problem = "ERR_INVALID_HOSTNAME";
    else if (input.user.empty()) problem = "ERR_INVALID_ACCTNAME";
    else if (input.password.empty()) problem = "ERR_INVALID_PASSWORD";
    if (!problem) return true;
    Show(MessageCatalog::Text(problem), "ERR_INVALID_PARM", Box::kOk | Box::kIconWarning);
    return false;
}

bool CPSTDestinationPage::validatePage() {
    if (!CheckFields()) return false;
    const DestinationInput input = Input();
    bool certificateAccepted = false;
    for (;;) {
        LogonOutcome outcome;
        const bool accept = params_.acceptInvalidCert;
        WaitOffGuiThread(this, [&] { outcome = AuthenticateUser(input, accept, params_); });
        if (outcome.kind == LogonOutcome::Kind::Ok) {
            Accept(input, outcome);
            return true;
        }
        const bool certificate =
            outcome.kind == LogonOutcome::Kind::Transport && outcome.transportError == kSecureChannelFailure;
        // There are at most two attempts. A certificate failure without consent asks Yes/No: Yes
        // retries accepting the certificate, and No stays on the page with no further message.
        if (certificate && !params_.acceptInvalidCert) {
            const int answer = Show(TrFormat("ERR_INVALID_CERT_CONT", outcome.transportText), "ERR_INVALID_CERT",
                                    Box::kYesNo | Box::kIconWarning);
            params_.acceptInvalidCert = answer == kIdYes;
            if (!params_.acceptInvalidCert) return false;
            certificateAccepted = true;
            continue;  // once more, now accepting the certificate
        }
        // A certificate failure even after consent withdraws it, so the next Next asks again. A
        // Yes survives other failures, so retrying after a wrong password connects without asking.
        if (certificate) params_.acceptInvalidCert = false;
        const PageMessage message = LogonFailureMessage(outcome, input, certificateAccepted);
        Show(message.text, message.captionKey, message.boxType);
        return false;
    }
}

void CPSTDestinationPage::Accept(const DestinationInput& input, const LogonOutcome& outcome) {
    params_.quotaLeft = outcome.quotaLeft;
    params_.targetDomain = outcome.domain;
    // Both account fields start as the name the server reported, which may differ from the typed
    // user.
    params_.authAccount = params_.targetAccount = outcome.accountName;
    params_.adminCapable = outcome.adminCapable;
    params_.domainAdminCapable = outcome.domainAdminCapable;
    params_.serverVersion = outcome.serverVersion;
    params_.serverMajorAbove7 = outcome.serverMajorAbove7;
    params_.serverHost = input.host;
    params_.serverPort = input.port;
    params_.password = input.password;
    params_.useSsl = input.secure;
    // ImportParams changes only here, after success, so a failed attempt leaves the earlier
    // connection values untouched.
    if (CPSTWizard* sheet = Sheet()) sheet->StartNewerVersionCheck(input.host);
}

void CPSTDestinationPage::OnHelp() {
    const DestinationInput input = Input();
    // The help address is built from the host, port and TLS choice, so an empty host shows a
    // warning instead.
    if (input.host.empty()) {
        Show(MessageCatalog::Text("ERR_HELP_DOC"), "ERR_INVALID_PARM", Box::kOk | Box::kIconWarning);
        return;
    }
    OpenAddress(HelpAddress(input.secure, input.host, input.port));
}

}  // namespace Talvex::Wizard
