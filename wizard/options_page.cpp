/*
 * Page of folder, progress-log, date-filter, header-only and message-logging choices for the
 * import. The constructor ticks every check except the date filter and message logging, which
 * comes from the stored setting. OnSetActive shows the log information button only when a progress
 * log for this PST can be read. validatePage checks the start date, stores the choices, asks for
 * confirmation and then refuses while OUTLOOK.EXE runs, in that order, so a refusal at the last
 * two steps still leaves the choices in params_.
 */
#include "wizard/options_page.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/settings.h"
#include "core/show_message.h"
#include "import/progress_log.h"
#include "platform/os/process_list.h"
#include "wizard/catalog_text.h"
#include "wizard/pictures.h"
#include "wizard/wrapping_check.h"

namespace Talvex::Wizard {
namespace {

constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

QGroupBox* NewGroup(const char* titleKey, const char* objectName, std::initializer_list<QWidget*> widgets) {
    auto* group = new QGroupBox(Tr(titleKey));
    group->setObjectName(objectName);
    auto* layout = new QVBoxLayout(group);
    for (QWidget* w : widgets) layout->addWidget(w);
    return group;
}

}  // namespace

uint64_t LocalMidnightAsFileTime(int year, int month, int day) {
    // Built in local time, so the filter starts at the user's own day boundary.
    const QDateTime midnight(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
    // Milliseconds since 1970 times 10000 give 100 ns ticks, which are added to the epoch's tick
    // count. For example, 0 ms maps to kFileTimeUnixEpoch itself.
    return kFileTimeUnixEpoch + static_cast<uint64_t>(midnight.toMSecsSinceEpoch()) * 10000ull;
}

CPSTOptionsPage::CPSTOptionsPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setTitle(Tr("OPTIONS_PAGE_HDR_TITLE"));
    setSubTitle(Tr("OPTIONS_PAGE_HDR_SUBTITLE"));
    setPixmap(QWizard::LogoPixmap, LogoPixmap());

    junk_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK1"), "junkCheck");
    deleted_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK2"), "deletedCheck");
    sent_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK_SENT"), "sentCheck");
    ignoreImported_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK3"), "ignoreImportedCheck");
    logInfo_ = new QToolButton;
    logInfo_->setObjectName("logInfoButton");
    logInfo_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    logInfo_->setAutoRaise(true);
    logInfo_->setAccessibleName(WithoutMnemonic(Tr("OPTIONS_PAGE_MSGBOX_CAPTION")));
    dateFilter_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK4"), "dateFilterCheck");
    date_ = new QDateEdit(QDate::currentDate());
    date_->setObjectName("startDateEdit");
    date_->setCalendarPopup(true);
    date_->setAccessibleName(WithoutMnemonic(Tr("OPTIONS_PAGE_IDC_CHECK4")));
    headersOnly_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK5"), "headersOnlyCheck");
    messageLogging_ = new WrappingCheck(Tr("OPTIONS_PAGE_IDC_CHECK6"), "messageLoggingCheck");
    // Headers-only is ticked by default along with the folder and previously-imported checks. The
    // date filter starts unticked, and its date field is disabled below.
    for (WrappingCheck* check : {junk_, deleted_, sent_, ignoreImported_, headersOnly_}) check->setChecked(true);
    messageLogging_->setChecked(ReadMessageLoggingSetting());

    auto* logRow = new QWidget;
    auto* logLayout = new QHBoxLayout(logRow);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(ignoreImported_, 1);
    logLayout->addWidget(logInfo_, 0, Qt::AlignTop);
    auto* dateRow = new QWidget;
    auto* dateLayout = new QHBoxLayout(dateRow);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    dateLayout->addWidget(dateFilter_, 1);
    dateLayout->addWidget(date_, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NewGroup("OPTIONS_PAGE_IDC_FOLDEROPTIONS", "folderGroup", {junk_, deleted_, sent_}));
    layout->addWidget(NewGroup("OPTIONS_PAGE_IDC_PROGRESSLOGS", "progressLogGroup", {logRow}));
    layout->addWidget(NewGroup("OPTIONS_PAGE_IDC_DATEFILTER", "dateGroup", {dateRow}));
    layout->addWidget(NewGroup("OPTIONS_PAGE_IDC_WITHOUTBODY", "withoutBodyGroup", {headersOnly_}));
    layout->addWidget(NewGroup("OPTIONS_PAGE_IDC_STATIC", "messageLoggingGroup", {messageLogging_}));
    layout->addStretch(1);

    date_->setEnabled(false);
    // From here on the date field follows the date filter's check; it starts disabled because the
    // check starts unticked.
    connect(dateFilter_->Box(), &QCheckBox::toggled, date_, &QDateEdit::setEnabled);
    connect(logInfo_, &QToolButton::clicked, this, &CPSTOptionsPage::OnLogInfo);
}

void CPSTOptionsPage::OnSetActive() {
    // The log is looked up each time the page is shown, for the PST base name params_ holds at
    // that moment. With no log, the button is hidden and its tool tip says so.
    const bool exists = ReadProgressLogForDisplay(params_, params_.pstBaseName).has_value();
    logInfo_->setVisible(exists);
    logInfo_->setEnabled(exists);
    logInfo_->setToolTip(Tr(exists ? "OPTIONS_PAGE_LOG_EXISTS" : "OPTIONS_PAGE_NO_LOGS"));
    junk_->setFocus();
}

void CPSTOptionsPage::OnLogInfo() {
    const auto summary = ReadProgressLogForDisplay(params_, params_.pstBaseName);
    // If the log can no longer be read when the button is clicked, the click does nothing.
    if (!summary) return;
    // Joins catalog texts with the PST's file name without its folders, the import date and the
    // record count.
    const std::string text = MessageCatalog::Text("OPTIONS_PAGE_LOG_EXISTS_INFO") +
                             FromQt(QFileInfo(ToQt(params_.pstPath)).fileName()) +
                             MessageCatalog::Text("OPTIONS_PAGE_IMPORTED_DATE") + summary->DateText() +
                             MessageCatalog::Text("OPTIONS_PAGE_ITEMS_IMPORTED") + std::to_string(summary->records);
    Show(text, "OPTIONS_PAGE_MSGBOX_CAPTION", Box::kOk | Box::kIconInformation);
}

bool CPSTOptionsPage::CheckStartDate() {
    if (!dateFilter_->isChecked()) return true;
    const QDate day = date_->date();
    // startDate is written before the future-date check, so a refused date still leaves it in
    // params_. hasStartDate is set only later, by StoreChoices.
    params_.startDate = LocalMidnightAsFileTime(day.year(), day.month(), day.day());
    // Today passes because its midnight has already gone by; tomorrow is refused with a warning.
    if (QDateTime(day, QTime(0, 0), Qt::LocalTime) <= QDateTime::currentDateTime()) return true;
    Show(MessageCatalog::Text("ERR_INVALID_DATE"), "ERR_INVALID_PARM", Box::kOk | Box::kIconWarning);
    return false;
}

void CPSTOptionsPage::StoreChoices() {
    params_.importJunk = junk_->isChecked();
    params_.importDeletedItems = deleted_->isChecked();
    params_.importSentItems = sent_->isChecked();
    params_.ignorePreviouslyImported = ignoreImported_->isChecked();
    params_.hasStartDate = dateFilter_->isChecked();
    params_.importHeaderOnly = headersOnly_->isChecked();
    params_.messageLogging = messageLogging_->isChecked();
}

bool CPSTOptionsPage::validatePage() {
    if (!CheckStartDate()) return false;
    StoreChoices();
    // Any answer other than kIdOk keeps the wizard on this page.
    if (Show(MessageCatalog::Text("INFO_BEGINIMPORT_CLICK"), "INFO_BEGINIMPORT_QUERY",
             Box::kOkCancel | Box::kIconQuestion) != kIdOk)
        return false;
    // Checked after the confirmation, so the user is asked first and only then told that the
    // running program blocks the import.
    if (Os::IsProcessRunning("OUTLOOK.EXE")) {
        Show(MessageCatalog::Text("ERR_OUTLOOK_RUNWHILEIMPORT"), "ERR_OUTLOOK_RUNNING", Box::kOk | Box::kIconError);
        return false;
    }
    return true;
}

}  // namespace Talvex::Wizard
