// CDownloadNewVersion: the small dialog that offers a newer import wizard
// found on the server, with a link that opens the download address in the
// desktop's browser.
#pragma once

#include <QDialog>
#include <string>

namespace Talvex::Wizard {

class CDownloadNewVersion : public QDialog {
    Q_OBJECT
public:
    CDownloadNewVersion(const std::string& address, QWidget* parent = nullptr);
    const std::string& Address() const { return address_; }

private:
    std::string address_;
};

}  // namespace Talvex::Wizard
