/*
 * Builds a two-page modal wizard that asks for a directory server and credentials: an explanation
 * page, then a form. The form's Finish button, labelled as connect, binds to LDAP off the
 * user-interface thread and lets the wizard close only on success. After a failed bind, the user
 * may go on without the directory, which rejects the wizard. AskForDirectory copies the login back
 * only from an accepted wizard. InstallDirectoryPrompt makes that the resolver's prompt.
 */
#include "wizard/directory_wizard.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/log.h"
#include "core/show_message.h"
#include "platform/directory/ldap_directory.h"
#include "wizard/catalog_text.h"
#include "wizard/gui_thread.h"
#include "wizard/pictures.h"

namespace Talvex::Wizard {

namespace {

class NeedActiveDir : public QWizardPage {
public:
    NeedActiveDir() {
        setTitle(Tr("NEEDAD_PAGE_CAPTION"));
        auto* layout = new QVBoxLayout(this);
        // Each paragraph's object name is its catalog key.
        for (const char* key : {"NEEDAD_PAGE_IDC_INCLADDR", "NEEDAD_PAGE_IDC_TOCONNECT", "NEEDAD_PAGE_IDC_NOTTOCONNECT",
                                "NEEDAD_PAGE_IDC_PRESSCANCEL", "NEEDAD_PAGE_IDC_PRESSNEXT"}) {
            auto* text = new QLabel(Tr(key));
            text->setObjectName(key);
            text->setWordWrap(true);
            layout->addWidget(text);
        }
        layout->addStretch(1);
    }
};

QLineEdit* NewEdit(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    return edit;
}

// ERR_BIND_LDAP, why (server down or credentials refused), the directory's
// own code and text when it gave one, and the question whether to go on.
std::string BindFailureText(const MAPI::DirectoryLogin& login, const Directory::Result& result) {
    std::string text = TrFormat("ERR_BIND_LDAP", login.server, login.user);
    // Refused credentials and unavailable TLS share the credentials explanation; other statuses
    // add no reason.
    if (result.status == Directory::Status::ServerDown) text += MessageCatalog::Text("ERR_LDAP_DOWN");
    else if (result.status == Directory::Status::InvalidCredentials ||
             result.status == Directory::Status::TlsUnavailable)
        text += MessageCatalog::Text("ERR_LDAP_CREDS");
    // An ldapCode of 0 means the directory gave no code, so no code or text is appended.
    if (result.ldapCode != 0) text += TrFormat("ERR_LDAP_CODES", result.ldapCode, result.text, "OpenLDAP");
    return text + MessageCatalog::Text("ERR_AD_QUERY");
}

}  // namespace

ActiveDirInfo::ActiveDirInfo(QWidget* parent) : QWizardPage(parent) {
    setTitle(Tr("ADINFO_PAGE_CAPTION"));
    server_ = NewEdit("adServerEdit");
    user_ = NewEdit("adUserEdit");
    password_ = NewEdit("adPasswordEdit");
    password_->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout(this);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->addRow(Tr("ADINFO_PAGE_IDC_SERVERNAME"), server_);
    form->addRow(Tr("ADINFO_PAGE_IDC_USERNAME"), user_);
    form->addRow(Tr("ADINFO_PAGE_IDC_PASSWORD"), password_);
}

void ActiveDirInfo::Fill(const MAPI::DirectoryLogin& login) {
    server_->setText(ToQt(login.server));
    user_->setText(ToQt(login.user));
    password_->setText(ToQt(login.password));
}

MAPI::DirectoryLogin ActiveDirInfo::Login() const {
    // Server and user are trimmed; the password is kept as typed.
    return {FromQt(server_->text().trimmed()), FromQt(user_->text().trimmed()), FromQt(password_->text())};
}

bool ActiveDirInfo::CheckFields() {
    const MAPI::DirectoryLogin login = Login();
    const char* problem = nullptr;
    // Only the first empty field, in the order server, user, password, is reported.
    if (login.server.empty()) problem = "ERR_INVALID_SERVERNAME";
    else if (login.user.empty()) problem = "ERR_INVALID_USERNAME";
    else if (login.password.empty()) problem = "ERR_INVALID_PASSWORD";
    if (!problem) return true;
    ShowMessage(this, MessageCatalog::Text(problem), MessageCatalog::Text("ERR_INVALID_PARM"),
                Box::kOk | Box::kIconWarning);
    return false;
}

bool ActiveDirInfo::validatePage() {
    if (!CheckFields()) return false;
    const MAPI::DirectoryLogin login = Login();
    const std::string path =
        login.server.find("LDAP://") == std::string::npos ? "LDAP://" + login.server : login.server;
    Directory::Result result;
    bool bound = false;
    WaitOffGuiThread(this, [&] {
        // Only a non-null directory counts as bound. result carries the status and code that
        // BindFailureText reports.
        bound = Directory::LdapDirectory::Open(path, {login.user, login.password}, result) != nullptr;
    });
    if (bound) return true;
    const std::string message = BindFailureText(login, result);
    LogMessage("%s, Container:%s, User:%s", message, path, login.user);
    const int answer = ShowMessage(this, message, MessageCatalog::Text("ERR_ERROR"), Box::kYesNo | Box::kIconError);
    // The server field is emptied on either answer. With No, the user stays on the page to retype
    // it.
    server_->clear();
    if (answer == kIdYes) {
        // Go on without the directory: the wizard closes as cancelled.
        gaveUp_ = true;
        // Rejecting makes exec return something other than Accepted, so AskForDirectory returns
        // false and leaves the login unchanged.
        wizard()->reject();
    }
    return false;
}

ActiveDirWiz::ActiveDirWiz(const MAPI::DirectoryLogin& current, QWidget* parent) : QWizard(parent) {
    setObjectName("activeDirWiz");
    setWizardStyle(QWizard::ModernStyle);
    setWindowTitle(Tr("NEEDAD_PAGE_CAPTION"));
    setWindowIcon(ProgramIcon());
    setOptions(QWizard::NoBackButtonOnStartPage);
    setPixmap(QWizard::LogoPixmap, Wizard::LogoPixmap());
    setPage(kNeedActiveDir, new NeedActiveDir);
    auto* info = new ActiveDirInfo;
    info->Fill(current);
    setPage(kActiveDirInfo, info);
    // Finish runs the form page's validatePage, so this label names the bind it starts.
    setButtonText(QWizard::FinishButton, Tr("ADINFO_PAGE_CONNECT"));
    setModal(true);
    resize(520, 400);
}

ActiveDirInfo* ActiveDirWiz::InfoPage() const { return qobject_cast<ActiveDirInfo*>(page(kActiveDirInfo)); }

bool AskForDirectory(MAPI::DirectoryLogin& login, QWidget* parent) {
    ActiveDirWiz wizard(login, parent);
    // login is in-out: its values fill the form, and only an accepted wizard overwrites them.
    if (wizard.exec() != QDialog::Accepted) return false;
    login = wizard.InfoPage()->Login();
    return true;
}

void InstallDirectoryPrompt() {
    MAPI::GetAddressResolver().SetPrompt([](MAPI::DirectoryLogin& login) {
        // The prompt hands back the dialog's result from RunOnGuiThread, together with the login
        // filled in through the reference.
        return RunOnGuiThread([&] { return AskForDirectory(login, QApplication::activeWindow()); });
    });
}

}  // namespace Talvex::Wizard
