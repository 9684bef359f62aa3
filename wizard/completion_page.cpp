/*
 * Builds the final page. It lists each reported error and warning of the import, and the run's log
 * files, in a three-column table that is refilled every time the page becomes active. One button
 * opens the newest ordinary log. Another restarts the wizard for another PST. Restarting and
 * Finish both close the log first and, when the box is ticked, delete every log file; Finish also
 * saves the wizard settings.
 */
#include "wizard/completion_page.h"

#include <cstdio>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/log.h"
#include "core/settings.h"
#include "wizard/catalog_text.h"
#include "wizard/pictures.h"
#include "wizard/pst_wizard.h"
#include "wizard/wrapping_check.h"

namespace Talvex::Wizard {
namespace {

// Any path containing ".status" anywhere counts as a progress log. Such logs are left out of the
// table and skipped by Open log.
bool IsProgressLog(const std::string& path) { return path.find(".status") != std::string::npos; }

}  // namespace

CPSTCompletionPage::CPSTCompletionPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setPixmap(QWizard::WatermarkPixmap, WatermarkPixmap());
    setFinalPage(true);

    QLabel* title = NewText(Tr("COMPLETION_PAGE_IDC_TITLE"), "completionTitle");
    QFont bold = title->font();
    bold.setBold(true);
    // The title is bold and 1.4 times the page's point size; for example, 9 pt becomes 12.6 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);

    list_ = new QTreeWidget;
    list_->setObjectName("problemList");
    list_->setColumnCount(3);
    list_->setHeaderLabels({Tr("COL_HDR_PSTPATH"), Tr("COL_HDR_TYPE"), Tr("COL_HDR_DESCRIPTION")});
    list_->setRootIsDecorated(false);
    list_->setAlternatingRowColors(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAccessibleName(WithoutMnemonic(Tr("COMPLETION_PAGE_IDC_DISPLAYMSG")));
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);  // three equal columns
    list_->setTextElideMode(Qt::ElideMiddle);

    auto* openLog = new QPushButton(Tr("COMPLETION_PAGE_IDC_BUTTON1"));
    openLog->setObjectName("openLogButton");
    auto* another = new QPushButton(Tr("COMPLETION_PAGE_IDC_BUTTON_REIMPORT"));
    another->setObjectName("importAnotherButton");
    deleteLogs_ = new WrappingCheck(Tr("COMPLETION_PAGE_IDC_CHECK_DELETE_LOG"), "deleteLogsCheck");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openLog);
    buttons->addWidget(another);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(NewText(Tr("COMPLETION_PAGE_IDC_DISPLAYMSG"), "displayText"));
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    layout->addWidget(deleteLogs_);

    connect(openLog, &QPushButton::clicked, this, &CPSTCompletionPage::OnOpenLog);
    connect(another, &QPushButton::clicked, this, &CPSTCompletionPage::OnImportAnother);
}

QList<QWizard::WizardButton> CPSTCompletionPage::Buttons() const {
    // Only Finish and Help are offered, so the user cannot go back or cancel from here.
    return {QWizard::Stretch, QWizard::FinishButton, QWizard::HelpButton};
}

void CPSTCompletionPage::AddRow(const QString& path, const QString& type, const QString& description,
                                const QIcon& icon) {
    auto* row = new QTreeWidgetItem(QStringList{path, type, description});
    row->setIcon(1, icon);
    // Each cell repeats its text as a tool tip, because middle elision can hide part of a long
    // path.
    for (int column = 0; column < 3; ++column) row->setToolTip(column, row->text(column));
    list_->addTopLevelItem(row);
}

void CPSTCompletionPage::OnSetActive() {
    // Clearing first keeps rows from piling up when the page is shown again. The delete box also
    // starts unticked on every visit.
    list_->clear();
    deleteLogs_->setChecked(false);
    const QIcon errorIcon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    const QIcon warningIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const ReportedMessage& entry : params_.reportedMessages.Snapshot()) {
        const bool warning = entry.isWarning();
        AddRow(ToQt(params_.pstPath), Tr(warning ? "WARN_WARNING" : "ERR_ERROR"), ToQt(entry.text),
               warning ? warningIcon : errorIcon);
    }
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    // Log rows carry fixed "Common" and "LogFile" labels rather than catalog texts.
    for (const std::string& path : params_.logFiles)
        if (!IsProgressLog(path)) AddRow("Common", "LogFile", ToQt(path), fileIcon);
}

void CPSTCompletionPage::OnOpenLog() {
    // Walks from the end, so the last non-progress entry of logFiles is opened. If there is none,
    // nothing happens.
    for (auto it = params_.logFiles.rbegin(); it != params_.logFiles.rend(); ++it) {
        if (IsProgressLog(*it)) continue;
        OpenLocalFile(*it);
        return;
    }
}

void CPSTCompletionPage::CloseAndMaybeDeleteLogs() {
    // The log file is closed before anything is removed, and also when the box is unticked.
    CloseLogFile();
    if (!deleteLogs_->isChecked()) return;
    // Progress logs go too: the box says so, and the user asked for a clean slate.
    for (const std::string& path : params_.logFiles) std::remove(path.c_str());
    // Emptying the list keeps a later visit from listing removed files.
    params_.logFiles.clear();
}

void CPSTCompletionPage::OnImportAnother() {
    CloseAndMaybeDeleteLogs();
    // Reported messages are cleared so the next import's completion page starts empty.
    params_.reportedMessages.Clear();
    if (CPSTWizard* sheet = Sheet()) sheet->ImportAnother();
}

bool CPSTCompletionPage::validatePage() {
    // Always returns true, so Finish closes the wizard once settings are saved and logs handled.
    SaveWizardSettings(params_);
    CloseAndMaybeDeleteLogs();
    return true;
}

}  // namespace Talvex::Wizard
