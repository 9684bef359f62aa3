/*
 * Page of item kinds. Four checks start ticked, and a calendar group holds a conversion check and
 * an old-address field. UpdateCalendarFields runs once at construction and again whenever the
 * calendar or conversion check toggles, enabling the group and the field only as those two allow.
 * validatePage copies the choices into params_, then refuses with a message when the old address
 * is missing or no kind is chosen.
 */
#include "wizard/items_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/show_message.h"
#include "wizard/catalog_text.h"
#include "wizard/pictures.h"
#include "wizard/wrapping_check.h"

namespace Talvex::Wizard {

CItemsOptionsPage::CItemsOptionsPage(ImportParams& params, QWidget* parent) : QVRPropertyPage(params, parent) {
    setTitle(Tr("ITEMSOPTIONS_PAGE_HDR_TITLE"));
    setSubTitle(Tr("ITEMSOPTIONS_PAGE_HDR_SUBTITLE"));
    setPixmap(QWizard::LogoPixmap, LogoPixmap());

    auto* items = new QGroupBox(Tr("ITEMSOPTIONS_PAGE_IDC_STATIC_MESSAGEOPTIONS"));
    items->setObjectName("itemsGroup");
    mails_ = new WrappingCheck(Tr("ITEMSOPTIONS_PAGE_IDC_CHECK_MAILS"), "mailsCheck");
    contacts_ = new WrappingCheck(Tr("ITEMSOPTIONS_PAGE_IDC_CHECK_CONTACTS"), "contactsCheck");
    tasks_ = new WrappingCheck(Tr("ITEMSOPTIONS_PAGE_IDC_CHECK_TASKS"), "tasksCheck");
    calendar_ = new WrappingCheck(Tr("ITEMSOPTIONS_PAGE_IDC_CHECK_CALENDAR"), "calendarCheck");
    auto* itemsLayout = new QVBoxLayout(items);
    for (WrappingCheck* check : {mails_, contacts_, tasks_, calendar_}) {
        check->setChecked(true);
        itemsLayout->addWidget(check);
    }

    calendarGroup_ = new QGroupBox(Tr("ITEMSOPTIONS_PAGE_IDC_CALENDAROPTIONS"));
    calendarGroup_->setObjectName("calendarGroup");
    conversion_ = new WrappingCheck(Tr("ITEMSOPTIONS_PAGE_IDC_CHECK_CONVERSION"), "conversionCheck");
    conversion_->setChecked(true);
    oldAddress_ = new QLineEdit;
    oldAddress_->setObjectName("oldAddressEdit");
    QFormLayout* calendarForm = NewForm();
    calendarForm->addRow(conversion_);
    calendarForm->addRow(Tr("ITEMSOPTIONS_PAGE_IDC_OLDADDRESS"), oldAddress_);
    // labelForField returns the label the form made for that row. qobject_cast gives null if it is
    // not a QLabel, which UpdateCalendarFields checks before using it.
    oldAddressLabel_ = qobject_cast<QLabel*>(calendarForm->labelForField(oldAddress_));
    calendarGroup_->setLayout(calendarForm);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(items);
    layout->addWidget(calendarGroup_);
    layout->addStretch(1);

    connect(calendar_->Box(), &QCheckBox::toggled, this, &CItemsOptionsPage::UpdateCalendarFields);
    connect(conversion_->Box(), &QCheckBox::toggled, this, &CItemsOptionsPage::UpdateCalendarFields);
    UpdateCalendarFields();
}

void CItemsOptionsPage::UpdateCalendarFields() {
    calendarGroup_->setEnabled(calendar_->isChecked());
    // For example, with calendar ticked and conversion unticked, the group stays enabled while the
    // address field and its label are greyed.
    const bool address = calendar_->isChecked() && conversion_->isChecked();
    oldAddress_->setEnabled(address);
    if (oldAddressLabel_) oldAddressLabel_->setEnabled(address);
}

void CItemsOptionsPage::OnSetActive() {
    // The tasks check is ticked again every time the page is shown, so an earlier untick does not
    // survive a return to this page.
    tasks_->setChecked(true);
    mails_->setFocus();
}

bool CItemsOptionsPage::validatePage() {
    params_.importMails = mails_->isChecked();
    params_.importContacts = contacts_->isChecked();
    params_.importCalendar = calendar_->isChecked();
    params_.importTasks = tasks_->isChecked();
    params_.convertOrganizer = conversion_->isChecked();
    // Trimmed, so an entry of only spaces counts as empty.
    const std::string oldAddress = FromQt(oldAddress_->text().trimmed());
    if (params_.importCalendar && params_.convertOrganizer && oldAddress.empty()) {
        Show(MessageCatalog::Text("ERR_PROVIDE_EMAILADDR"), "ERR_INVALID_PARM", Box::kOk | Box::kIconWarning);
        return false;
    }
    // The ticks above are stored before either check can refuse, so a refused page still leaves
    // them in params_. The organizer map is cleared each time and ends with at most this one
    // entry, keyed by the target account.
    params_.organizerAddresses.clear();
    // With conversion ticked but calendar off, a typed address is still stored. The
    // missing-address warning applies only with calendar on.
    if (params_.convertOrganizer && !oldAddress.empty())
        params_.organizerAddresses.emplace(params_.targetAccount, oldAddress);
    if (!params_.importMails && !params_.importContacts && !params_.importCalendar && !params_.importTasks) {
        Show(MessageCatalog::Text("ITEMSOPTIONS_PAGE_NO_ITEMS"), "ITEMSOPTIONS_PAGE_NO_ITEMS_CAPTION",
             Box::kOk | Box::kIconError);
        return false;
    }
    return true;
}

}  // namespace Talvex::Wizard
