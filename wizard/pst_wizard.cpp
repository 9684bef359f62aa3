/*
 * Puts the seven pages under their fixed ids and coordinates them. On each page change it applies
 * that page's button layout, enables Cancel again and calls OnSetActive. Help goes to the current
 * page, and Cancel or close goes to the status page while an import runs. The newer-version check
 * runs on a member thread that posts its result back to the GUI thread. The destructor waits for a
 * running import and for that thread before it deletes an unused temporary profile.
 */
#include "wizard/pst_wizard.h"

#include <QAbstractButton>
#include <QCloseEvent>

#include "core/log.h"
#include "store/store.h"
#include "wizard/catalog_text.h"
#include "wizard/completion_page.h"
#include "wizard/destination_page.h"
#include "wizard/download_dialog.h"
#include "wizard/intro_page.h"
#include "wizard/items_page.h"
#include "wizard/newer_version.h"
#include "wizard/options_page.h"
#include "wizard/pictures.h"
#include "wizard/program_version.h"
#include "wizard/pst_page.h"
#include "wizard/status_page.h"

namespace Talvex::Wizard {

CPSTWizard::CPSTWizard(ImportParams& params, QWidget* parent)
    : QWizard(parent), params_(params), downloadPagePort_(kDownloadPagePort) {
    setObjectName("pstWizard");
    // One style everywhere, so the pages look the same on every desktop and
    // in the screenshots.
    setWizardStyle(QWizard::ModernStyle);
    setOptions(QWizard::HaveHelpButton | QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage);
    setWindowTitle(Tr("INTRO_PAGE_CAPTION"));
    setWindowIcon(ProgramIcon());
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    setPage(kIntroPage, new CPSTIntroPage(params));
    setPage(kDestinationPage, new CPSTDestinationPage(params));
    setPage(kPstPage, new CPSTMapiLogon(params));
    setPage(kItemsPage, new CItemsOptionsPage(params));
    setPage(kOptionsPage, new CPSTOptionsPage(params));
    setPage(kStatusPage, new CPSTStatusPage(params));
    setPage(kCompletionPage, new CPSTCompletionPage(params));
    // restart() begins at the start id, which ImportAnother later moves to the destination page.
    setStartId(kIntroPage);
    resize(640, 480);
    connect(this, &QWizard::currentIdChanged, this, &CPSTWizard::OnCurrentIdChanged);
    connect(this, &QWizard::helpRequested, this, &CPSTWizard::OnHelp);
}

CPSTWizard::~CPSTWizard() {
    if (CPSTStatusPage* status = StatusPage(); status && status->ImportRunning()) {
        // Sets the shared cancel flag and then pumps events until the status page's finished
        // handler clears its running state.
        CancelRequested() = true;
        status->WaitForImportEnd();
    }
    if (versionCheck_.joinable()) versionCheck_.join();
    // A profile made for a PST that was never imported.
    if (!params_.tempProfileName.empty() && params_.tempProfileName == params_.profileName) {
        MAPI::DeleteProfile(params_.profileName);
        LogMessage("IPROFADMIN RefCount: %u", 0u);
        params_.tempProfileName.clear();
    }
}

QVRPropertyPage* CPSTWizard::Page(PageId id) const { return qobject_cast<QVRPropertyPage*>(page(id)); }

CPSTStatusPage* CPSTWizard::StatusPage() const { return qobject_cast<CPSTStatusPage*>(page(kStatusPage)); }

void CPSTWizard::OnCurrentIdChanged(int id) {
    QVRPropertyPage* current = Page(static_cast<PageId>(id));
    if (!current) return;
    setButtonLayout(current->Buttons());
    // The status page disables Cancel after a confirmed cancel; each page change enables it again.
    if (QAbstractButton* cancel = button(QWizard::CancelButton)) cancel->setEnabled(true);
    current->OnSetActive();
}

void CPSTWizard::OnHelp() {
    QVRPropertyPage* current = Page(static_cast<PageId>(currentId()));
    if (current && current->HasHelp()) current->OnHelp();
}

void CPSTWizard::ImportAnother() {
    setStartId(kDestinationPage);
    restart();
}

void CPSTWizard::reject() {
    CPSTStatusPage* status = StatusPage();
    if (status && status->ImportRunning()) {
        status->CancelQuery();
        return;  // the import ends by itself and leads to the completion page
    }
    QWizard::reject();
}

void CPSTWizard::closeEvent(QCloseEvent* event) {
    CPSTStatusPage* status = StatusPage();
    if (status && status->ImportRunning()) {
        // Ignoring the event keeps the window open while the cancel question is asked, just as
        // reject does for Cancel.
        event->ignore();
        status->CancelQuery();
        return;
    }
    QWizard::closeEvent(event);
}

void CPSTWizard::StartNewerVersionCheck(const std::string& host) {
    // Joining first keeps at most one check thread; assigning to a still-joinable std::thread
    // would call std::terminate.
    if (versionCheck_.joinable()) versionCheck_.join();
    const ProgramVersion program{kVersionMajor, kVersionMinor, kVersionRevision};
    // Host, server version and port are copied into the lambda, so later changes to params_ or to
    // the port do not affect a check already running.
    versionCheck_ = std::thread([this, program, host, version = params_.serverVersion, port = downloadPagePort_] {
        const std::optional<std::string> address = FindNewerVersion(program, version, host, port);
        const QString found = address ? ToQt(*address) : QString();
        // The queued invocation runs OnNewerVersionFound on the wizard's own thread, where the
        // dialog can be created.
        QMetaObject::invokeMethod(
            this, [this, found] { OnNewerVersionFound(found); }, Qt::QueuedConnection);
    });
}

void CPSTWizard::OnNewerVersionFound(const QString& address) {
    if (!address.isEmpty()) {
        auto* dialog = new CDownloadNewVersion(FromQt(address), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();  // modal to the wizard, without holding up the caller
    }
    emit newerVersionChecked(address);
}

}  // namespace Talvex::Wizard
