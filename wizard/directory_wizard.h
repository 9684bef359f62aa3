// ActiveDirWiz: the small wizard "Exchange Specific Addresses Found" that
// asks for a directory server and credentials when the import meets Exchange
// addresses and no directory could be found or bound. Its first page says
// why, its second takes server, user and password; the Finish button reads
// "Connect" and tries the bind before the wizard closes. It is modal to the
// main wizard and is asked for from the import's thread (see Install).
#pragma once

#include <QWizard>
#include <QWizardPage>

#include "store/address_resolution.h"

class QLineEdit;

namespace Talvex::Wizard {

class ActiveDirInfo : public QWizardPage {
    Q_OBJECT
public:
    explicit ActiveDirInfo(QWidget* parent = nullptr);
    void Fill(const MAPI::DirectoryLogin& login);
    MAPI::DirectoryLogin Login() const;
    bool validatePage() override;

    // Set when the user chose to go on without the directory after a failed bind.
    bool GaveUp() const { return gaveUp_; }

private:
    bool CheckFields();

    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    bool gaveUp_ = false;
};

class ActiveDirWiz : public QWizard {
    Q_OBJECT
public:
    enum PageId { kNeedActiveDir = 0, kActiveDirInfo = 1 };
    explicit ActiveDirWiz(const MAPI::DirectoryLogin& current, QWidget* parent = nullptr);
    ActiveDirInfo* InfoPage() const;
};

// Shows the directory wizard modally; true with `login` filled when the user
// connected, false when the user cancelled or went on without a directory.
bool AskForDirectory(MAPI::DirectoryLogin& login, QWidget* parent);

// Makes the address resolution ask through the directory wizard, carried
// over to the user-interface thread.
void InstallDirectoryPrompt();

}  // namespace Talvex::Wizard
