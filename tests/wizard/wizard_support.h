// What the wizard tests share: a QApplication on the offscreen platform,
// message boxes captured through ShowMessage's hook with scripted answers, a
// scratch settings store, log directory and profile directory per test, the
// server simulator on loopback, and helpers that type into the real widgets
// and press the wizard's real buttons.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QTest>
#include <QUrl>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "tests/support/temp_dir.h"
#include "tools/talvex-sim/sim_server.h"
#include "wizard/pst_wizard.h"

namespace Talvex::WizardTest {

// Creates the test process's QApplication once (offscreen unless
// QT_QPA_PLATFORM says otherwise).
void EnsureApplication();

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned boxType = 0;
};

// Installs itself as ShowMessage's hook for its lifetime. Calls may come from
// any thread. Each box is answered with the next scripted answer, or with the
// box's default button when none is left.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    void Answer(int answer);
    // The boxes shown since the last call, and forgets them.
    std::vector<ShownMessage> Take();
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::vector<ShownMessage> shown_;
    std::deque<int> answers_;
};

// Catches what the wizard opens with the desktop's default handler for one
// URL scheme ("https", "file", ...) while it lives.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const char* scheme);
    ~UrlCatcher() override;
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    QString scheme_;
};

// Small text mails in the Inbox (and every fourth in "Archive").
void WriteMailPst(const std::string& path, int mails, const std::string& subjectPrefix = "Mail");

// Passwords distinctive enough to search the logs for.
inline constexpr const char* kUserPassword = "Pw-9xQ7-wizard";
inline constexpr const char* kAdminPassword = "Apw-4kZ2-admin";

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The simulator with user@example.com (kUserPassword), other@example.com
    // and the administrator admin@example.com (kAdminPassword); `extra` is
    // added at the top level of its configuration.
    void StartSim(const std::string& extra = "", bool tls = false);
    // The wizard, shown, on its first page.
    Wizard::CPSTWizard& OpenWizard();

    template <class T>
    T* Find(const char* name) {
        T* widget = wizard_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Type(const char* editName, const std::string& text);
    // Clicks the wizard's Next button; true when the wizard moved on.
    bool Next();
    bool Back();
    QAbstractButton* Button(QWizard::WizardButton which);
    bool ButtonShown(QWizard::WizardButton which);

    // Page 1 filled with the simulator and `user`.
    void FillDestination(const std::string& user = "user@example.com", const std::string& password = kUserPassword);
    // From page 0 through the destination page (logged on as `user`).
    void WalkToPstPage(const std::string& user = "user@example.com", const std::string& password = kUserPassword);
    // ... through the PST page with `pst`, and the items page.
    void WalkToOptionsPage(const std::string& pst, const std::string& user = "user@example.com",
                           const std::string& password = kUserPassword);
    // ... through the options page (answering the begin-import question OK);
    // the import starts.
    void StartImport(const std::string& pst, const std::string& user = "user@example.com",
                     const std::string& password = kUserPassword);
    // Waits for the completion page (the import's end).
    bool WaitForCompletion(int timeoutMs = 60000);

    ImportParams& Params() { return GetImportParams(); }
    int CurrentId() const { return wizard_->currentId(); }

    TestSupport::TempDir dir_;
    std::unique_ptr<Sim::SimServer> sim_;
    std::unique_ptr<Wizard::CPSTWizard> wizard_;
    std::unique_ptr<MessageRecorder> messages_;
};

}  // namespace Talvex::WizardTest
