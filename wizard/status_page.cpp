/*
 * Runs the import and shows its progress. Entering the page opens the import log, creates a
 * StatusProgress that feeds the relay, and starts App::ImportWorker on a member thread. The
 * relay's signals update the single status row and the progress bar. Finished joins the worker,
 * reports the totals and moves on to the completion page. Cancel asks for confirmation, then sets
 * the shared cancel flag and disables the button. running_ guards against a second start, ends
 * WaitForImportEnd's loop and gates CancelQuery.
 */
#include "wizard/status_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/cmdline_status.h"
#include "app/import_worker.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/show_message.h"
#include "wizard/catalog_text.h"
#include "wizard/pictures.h"
#include "wizard/program_version.h"

namespace Talvex::Wizard {
namespace {

enum Column { kAccountColumn, kProgressColumn, kErrorsColumn, kWarningsColumn };

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

QLabel* NewValue(const char* objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CPSTStatusPage::CPSTStatusPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setTitle(Tr("STATUS_PAGE_HDR_TITLE"));
    setSubTitle(Tr("STATUS_PAGE_HDR_SUBTITLE"));
    setPixmap(QWizard::LogoPixmap, LogoPixmap());

    importing_ = NewValue("importingText");
    importing_->setText(Tr("STATUS_PAGE_IDC_IMPORTING"));
    QFont bold = importing_->font();
    bold.setBold(true);
    importing_->setFont(bold);
    pstName_ = NewValue("pstNameText");
    server_ = NewValue("serverText");
    bar_ = new QProgressBar;
    bar_->setObjectName("progressBar");
    bar_->setRange(0, 100);
    bar_->setAccessibleName(WithoutMnemonic(Tr("STATUS_PAGE_IDC_PROGRESS")));

    list_ = new QTreeWidget;
    list_->setObjectName("statusList");
    list_->setColumnCount(4);
    list_->setHeaderLabels(
        {Tr("COL_HDR_TALVEXACCT"), Tr("COL_HDR_PROGRESS"), Tr("COL_HDR_ERRORS"), Tr("COL_HDR_WARNINGS")});
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAccessibleName(WithoutMnemonic(Tr("STATUS_PAGE_HDR_TITLE")));
    list_->header()->setStretchLastSection(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the columns share the width
    // The filter lets ResizeColumns run again whenever the list is resized.
    list_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(importing_);
    layout->addWidget(pstName_);
    QFormLayout* form = NewForm();
    form->addRow(Tr("STATUS_PAGE_IDC_TALVEXSERVER"), server_);
    form->addRow(Tr("STATUS_PAGE_IDC_PROGRESS"), bar_);
    layout->addLayout(form);
    layout->addWidget(list_, 1);

    connect(&relay_, &ImportProgressRelay::started, this, &CPSTStatusPage::OnStarted);
    connect(&relay_, &ImportProgressRelay::progressed, this, &CPSTStatusPage::OnProgress);
    connect(&relay_, &ImportProgressRelay::statusText, this, &CPSTStatusPage::OnStatusText);
    connect(&relay_, &ImportProgressRelay::finished, this, &CPSTStatusPage::OnFinished);
}

CPSTStatusPage::~CPSTStatusPage() {
    // Pumping events while waiting lets the relay's finished signal reach OnFinished, which clears
    // running_.
    if (running_) {
        CancelRequested() = true;
        WaitForImportEnd();
    }
    if (worker_.joinable()) worker_.join();
}

QList<QWizard::WizardButton> CPSTStatusPage::Buttons() const {
    return {QWizard::Stretch, QWizard::NextButton, QWizard::CancelButton, QWizard::HelpButton};
}

void CPSTStatusPage::OnSetActive() {
    // Coming back to the page while an import runs must not start a second worker.
    if (running_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A cancel of an earlier import must not end this one at its first item.
    CancelRequested() = false;
    list_->clear();
    // One empty row with four cells. The slots below write only into row 0 and do nothing while it
    // is missing.
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{QString(), QString(), QString(), QString()}));
    if (QAbstractButton* cancel = wizard()->button(QWizard::CancelButton)) cancel->setEnabled(true);

    // Shows only the part after the last slash. With no slash, npos + 1 wraps to 0 and the whole
    // path is shown.
    pstName_->setText(ToQt(params_.pstPath.substr(params_.pstPath.find_last_of('/') + 1)));
    const int port = params_.AdminConnection() ? params_.adminPort : params_.serverPort;
    server_->setText(ToQt(Format("%s:%d", params_.serverHost, port)));
    bar_->setValue(0);
    importing_->setText(Tr("INFO_IMPORTING_MSGS"));

    OpenImportLog(params_);
    LogImportOptions();
    // params_.progress points into progress_, so OnFinished clears the pointer before it destroys
    // the object.
    progress_ = std::make_unique<StatusProgress>(params_, relay_);
    params_.progress = progress_.get();
    // Fills the row's progress, error and warning cells with zeros before the worker reports
    // anything.
    OnProgress(0, 0, 0, 0);
    LogMessage("Creating / starting worker thread");
    // Set before the worker exists, so from here on Cancel or close goes to CancelQuery instead of
    // closing the wizard.
    running_ = true;
    worker_ = std::thread([this] { App::ImportWorker(params_); });
    LogMessage("Dispatching work to worker thread");
    QApplication::restoreOverrideCursor();
}

void CPSTStatusPage::LogImportOptions() {
    LogMessage("%s Version %d.%d\n", kWizardProgramName, kVersionMajor, kVersionMinor);
    LogMessage("------------------Import Options--------------------------");
    LogMessage("Import Mails         : %s", YesNo(params_.importMails));
    LogMessage("Import Sent Items    : %s", YesNo(params_.importSentItems));
    LogMessage("Import Contacts      : %s", YesNo(params_.importContacts));
    LogMessage("Import Calendar Items: %s", YesNo(params_.importCalendar));
    LogMessage("Import Tasks         : %s", YesNo(params_.importTasks));
    LogMessage("Import JunkMail      : %s", YesNo(params_.importJunk));
    LogMessage("Import Deleted Items : %s", YesNo(params_.importDeletedItems));
    // The progress-log choice is logged from ignorePreviouslyImported, under the label
    // UseProgressLogs.
    LogMessage("UseProgressLogs      : %s", YesNo(params_.ignorePreviouslyImported));
    LogMessage("MessageLogging       : %s", YesNo(params_.messageLogging));
    LogMessage("----------------------X-X-X-------------------------------");
}

void CPSTStatusPage::OnStarted(const QString& account) {
    if (QTreeWidgetItem* row = list_->topLevelItem(0)) row->setText(kAccountColumn, account);
}

void CPSTStatusPage::OnProgress(int done, int total, int errors, int warnings) {
    const int percent = App::CmdLineStatus::Percent(done, total);
    bar_->setValue(percent);
    QTreeWidgetItem* row = list_->topLevelItem(0);
    if (!row) return;
    // The '%' sign is passed as an argument, so the catalog text places it through a format slot.
    row->setText(kProgressColumn, ToQt(TrFormat("INFO_PROGRESS", done, total, percent, '%')));
    row->setText(kErrorsColumn, ToQt(Format("%3d", errors)));
    row->setText(kWarningsColumn, ToQt(Format("%3d", warnings)));
}

void CPSTStatusPage::OnStatusText(const QString& text) {
    if (QTreeWidgetItem* row = list_->topLevelItem(0)) row->setText(kProgressColumn, text);
}

void CPSTStatusPage::OnFinished() {
    // After this join, the worker has returned before the totals are read and progress_ is
    // destroyed.
    if (worker_.joinable()) worker_.join();  // the worker only logs off after Finish
    running_ = false;
    const int errors = progress_->Errors();
    const int warnings = progress_->Warnings();
    params_.progress = nullptr;
    progress_.reset();
    // After a confirmed cancel, the summary is skipped and the wizard moves straight on.
    if (CancelRequested()) {
        wizard()->next();
        return;
    }
    // The cancel question may still be open: the import ended before it was answered.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == Tr("ERR_IMPORT_PROG")) window->close();
    // For example, 0 errors with 2 warnings still counts as problems and gets the error icon and
    // the INFO_ERR_WARN texts.
    const bool problems = errors != 0 || warnings != 0;
    importing_->setText(Tr(problems ? "INFO_ERR_WARN2" : "INFO_IMPORT_COMPLETED2"));
    // Restored so that the summary box is not hidden behind a minimized wizard.
    if (wizard()->isMinimized()) wizard()->showNormal();
    Show(TrFormat(problems ? "INFO_ERR_WARN" : "INFO_IMPORT_COMPLETED", errors, warnings),
         problems ? "INFO_ERR_WARN2" : "INFO_IMPORT_COMPLETED2",
         Box::kOk | (problems ? Box::kIconError : Box::kIconInformation));
    wizard()->next();
}

void CPSTStatusPage::CancelQuery() {
    if (!running_) return;
    // The modal question runs a nested event loop, so finished can be handled before it returns.
    if (Show(MessageCatalog::Text("ERR_IMPORT_PROGCI"), "ERR_IMPORT_PROG", Box::kOkCancel | Box::kIconQuestion) !=
        kIdOk)
        return;
    if (!running_) return;  // it ended while the question was open
    LogMessage("User cancelled import process");
    CancelRequested() = true;
    // Disabled so that no second cancel is asked while the import winds down; the next page change
    // enables it again.
    if (QAbstractButton* cancel = wizard()->button(QWizard::CancelButton)) cancel->setEnabled(false);
}

// Each processEvents call is limited to 50 ms, and the loop repeats until OnFinished clears
// running_.
void CPSTStatusPage::WaitForImportEnd() {
    while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool CPSTStatusPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::Resize) ResizeColumns();
    return QVRPropertyPage::eventFilter(watched, event);
}

void CPSTStatusPage::ResizeColumns() {
    // The account and the progress take 35 % each; errors and warnings share the rest.
    const int width = list_->viewport()->width();
    const int wide = width * 35 / 100;
    // Example: width 400 gives wide 140 and narrow 60. Integer division can leave pixels over:
    // width 401 gives 140 and 60, leaving one pixel unassigned.
    const int narrow = (width - 2 * wide) / 2;
    list_->setColumnWidth(kAccountColumn, wide);
    list_->setColumnWidth(kProgressColumn, wide);
    list_->setColumnWidth(kErrorsColumn, narrow);
    list_->setColumnWidth(kWarningsColumn, narrow);
}

}  // namespace Talvex::Wizard
