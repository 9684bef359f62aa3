// Page 4: folders, progress logs, the date filter, messages without a body
// and message logging. It tells whether an earlier run left a progress log
// for this PST and account, and its Next asks before the import begins.
#pragma once

#include "wizard/property_page.h"

class QDateEdit;
class QToolButton;

namespace Talvex::Wizard {

class WrappingCheck;

class CPSTOptionsPage : public QVRPropertyPage {
    Q_OBJECT
public:
    explicit CPSTOptionsPage(ImportParams& params, QWidget* parent = nullptr);

    void OnSetActive() override;
    bool validatePage() override;
    bool HasHelp() const override { return true; }

    // The information button of the progress-log group.
    void OnLogInfo();

private:
    bool CheckStartDate();
    void StoreChoices();

    WrappingCheck* junk_;
    WrappingCheck* deleted_;
    WrappingCheck* sent_;
    WrappingCheck* ignoreImported_;
    QToolButton* logInfo_;
    WrappingCheck* dateFilter_;
    QDateEdit* date_;
    WrappingCheck* headersOnly_;
    WrappingCheck* messageLogging_;
};

// A local calendar day's midnight as a UTC file time (100 ns since 1601).
uint64_t LocalMidnightAsFileTime(int year, int month, int day);

}  // namespace Talvex::Wizard
