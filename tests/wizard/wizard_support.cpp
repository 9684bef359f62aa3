/*
 * Implements the shared wizard fixture. SetUp points the temporary, configuration, runtime and
 * registry locations into the test's scratch directory, resets the catalog language and import
 * parameters, and installs a MessageRecorder. TearDown releases those pieces and then restores the
 * environment recorded on first use. The walking helpers are layered: StartImport calls
 * WalkToOptionsPage, which calls WalkToPstPage, which opens the wizard if needed, and each asserts
 * the page it reaches. They need StartSim first, because FillDestination reads the simulator's
 * port.
 */
#include "tests/wizard/wizard_support.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QSignalSpy>
#include <cstdlib>
#include <optional>

#include "core/catalog.h"
#include "core/import_progress.h"
#include "core/log.h"
#include "core/log_directory.h"
#include "core/show_message.h"
#include "platform/mapi/memory_store.h"
#include "rpc/admin_session.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::WizardTest {

namespace PM = Platform::Mapi;

// Returns at once when an application exists, so every test after the first reuses the same
// QApplication. The platform defaults to offscreen only when the variable is unset or empty.
void EnsureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication needs argc and argv to stay valid for its whole life, and this application is
    // never deleted, so they are static.
    static int argc = 1;
    static char name[] = "wizard_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

MessageRecorder::MessageRecorder() {
    // The hook may run on any thread, so the lock guards both lists. Each box is recorded before
    // its answer is chosen. Scripted answers are used first in, first out, and DefaultAnswer for
    // the box type is used once the script runs out.
    SetMessageBoxHook([this](void*, const std::string& text, const std::string& caption, unsigned boxType) {
        std::lock_guard lock(mutex_);
        shown_.push_back({text, caption, boxType});
        if (answers_.empty()) return DefaultAnswer(boxType);
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

// Clearing the hook keeps later boxes from calling into a destroyed recorder through the captured
// this.
MessageRecorder::~MessageRecorder() { SetMessageBoxHook(nullptr); }

void MessageRecorder::Answer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

// The swap leaves shown_ empty, so each box is returned by exactly one Take. Scripted answers that
// are not yet used stay queued.
std::vector<ShownMessage> MessageRecorder::Take() {
    std::lock_guard lock(mutex_);
    std::vector<ShownMessage> taken;
    taken.swap(shown_);
    return taken;
}

size_t MessageRecorder::Count() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
}

// Registers the Open slot for the scheme, so a QDesktopServices::openUrl call for that scheme
// lands in opened instead of starting a program. The destructor unregisters it.
UrlCatcher::UrlCatcher(const char* scheme) : scheme_(scheme) { QDesktopServices::setUrlHandler(scheme_, this, "Open"); }

UrlCatcher::~UrlCatcher() { QDesktopServices::unsetUrlHandler(scheme_); }

void WriteMailPst(const std::string& path, int mails, const std::string& subjectPrefix) {
    PM::MemoryStore store("Wizard test");
    const PM::Nid inbox = store.AddStandardFolders();
    const PM::Nid archive = store.AddFolder(store.IpmSubtree(), "Archive");
    for (int i = 0; i < mails; ++i) {
        PM::MessageData m;
        // Mail i gets the base plus i times 600000000, so mail 3 gets base plus 1800000000, and
        // the times strictly increase with i.
        const int64_t time = 130000000000000000LL + static_cast<int64_t>(i) * 600000000LL;
        SetProp(m.props, PM::Text(PM::PR_MESSAGE_CLASS_W, "IPM.Note"));
        SetProp(m.props, PM::Text(PM::PR_SUBJECT_W, subjectPrefix + " " + std::to_string(i)));
        SetProp(m.props, PM::Int(PM::PR_CLIENT_SUBMIT_TIME, time));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_DELIVERY_TIME, time));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, 1));
        SetProp(m.props, PM::Text(PM::PR_BODY_W, "Body of message " + std::to_string(i) + "\r\n"));
        // The key combines prefix and index, so keys are distinct within one file and across files
        // written with different prefixes.
        SetProp(m.props, PM::Binary(PM::PR_SEARCH_KEY, "wizard-key-" + subjectPrefix + std::to_string(i)));
        SetProp(m.props, PM::Text(PM::PR_SENDER_NAME_W, "Sender"));
        SetProp(m.props, PM::Text(PM::PR_SENDER_EMAIL_ADDRESS_W, "sender@example.org"));
        SetProp(m.props, PM::Text(PM::PR_SENDER_ADDRTYPE_W, "SMTP"));
        // i % 4 is zero for 0, 4, 8 and so on, so every fourth mail, starting with the first, goes
        // to Archive. With 20000 mails that is 5000 in Archive and 15000 in the inbox.
        store.AddMessage(i % 4 ? inbox : archive, std::move(m));
    }
    std::string error;
    // In a void helper, ASSERT_TRUE only returns from this function, not from the calling test.
    ASSERT_TRUE(PstGen::WritePst(store, path, PstGen::WriteOptions{}, error)) << error;
}

namespace {

// RestoreEnvironment pairs its saved values with these names by index, so the order must not
// change.
const char* const kScratchVariables[] = {"TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TALVEX_REGISTRY"};

// The variables as the test process found them, put back after each test so
// the next test's scratch directory is made where the first one was.
void RestoreEnvironment() {
    // The initializer runs once, on the first call, which SetUp makes before changing any
    // variable, so it captures the values the process started with. Variables that were unset are
    // saved as nullopt and are unset again rather than set to empty.
    static const std::vector<std::optional<std::string>> original = [] {
        std::vector<std::optional<std::string>> values;
        for (const char* name : kScratchVariables) {
            const char* v = std::getenv(name);
            values.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        return values;
    }();
    for (size_t i = 0; i < original.size(); ++i) {
        if (original[i]) setenv(kScratchVariables[i], original[i]->c_str(), 1);
        else unsetenv(kScratchVariables[i]);
    }
}

}  // namespace

void WizardTest::SetUp() {
    EnsureApplication();
    RestoreEnvironment();  // records the originals on first use
    // The subdirectories exist before the variables point at them.
    for (const char* sub : {"/tmp", "/config", "/run"}) mkdir((dir_.Path() + sub).c_str(), 0700);
    setenv("TMPDIR", (dir_.Path() + "/tmp").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.Path() + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_.Path() + "/run").c_str(), 1);
    setenv("TALVEX_REGISTRY", (dir_.Path() + "/config/registry.reg").c_str(), 1);
    // Language 0 is reloaded because an earlier test in the process may have loaded another
    // catalog language.
    MessageCatalog::LoadLanguage(0);
    ClearImportParams();
    // The cancel flag is shared across the process, so a cancel left over from one test would
    // otherwise reach the next.
    CancelRequested() = false;
    ImportParams& params = Params();
    params.logDirectory = PrepareLogDirectory();
    params.outlookVersion = 14;
    messages_ = std::make_unique<MessageRecorder>();
}

void WizardTest::TearDown() {
    // The wizard is destroyed first, while the log file and the message hook it may use still
    // exist.
    wizard_.reset();
    CloseLogFile();
    messages_.reset();
    // The administrator session is process-wide and keeps its connection open.
    Rpc::AdminSession::Destroy();
    // The simulator is only stopped here; the object itself lives until the fixture is destroyed.
    if (sim_) sim_->Stop();
    // Nothing the wizard opened may outlive it.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    ClearImportParams();
    RestoreEnvironment();
}

void WizardTest::StartSim(const std::string& extra, bool tls) {
    // extra is spliced in just before the closing brace, so a non-empty value must begin with a
    // comma, as in ", \"faults\": {...}".
    Sim::SimConfig config = Sim::ParseConfigText(
        R"({"domains": [{"name": "example.com"}],
            "accounts": [{"name": "user@example.com", "password": "Pw-9xQ7-wizard"},
                         {"name": "other@example.com", "password": "pw2"},
                         {"name": "admin@example.com", "password": "Apw-4kZ2-admin", "admin": true}])" +
        extra + "}");
    config.tlsSelfSigned = tls;
    sim_ = std::make_unique<Sim::SimServer>(config);
    sim_->Start();
}

Wizard::CPSTWizard& WizardTest::OpenWizard() {
    wizard_ = std::make_unique<Wizard::CPSTWizard>(Params());
    wizard_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard_.get()));
    return *wizard_;
}

// When the edit is missing, Find has already recorded a failure and nothing is typed. Clearing
// first makes the text replace the old text. Key clicks go through the widget's own input
// handling, so its signals fire as they do for a user.
void WizardTest::Type(const char* editName, const std::string& text) {
    QLineEdit* edit = Find<QLineEdit>(editName);
    if (!edit) return;
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

QAbstractButton* WizardTest::Button(QWizard::WizardButton which) { return wizard_->button(which); }

bool WizardTest::ButtonShown(QWizard::WizardButton which) {
    QAbstractButton* b = Button(which);
    return b && b->isVisible();
}

// Success means only that the page id changed, so a page that refuses to advance returns false. A
// hidden or disabled button is recorded as a failure, but the click is still tried.
bool WizardTest::Next() {
    const int before = wizard_->currentId();
    QAbstractButton* next = Button(QWizard::NextButton);
    EXPECT_TRUE(next->isVisible() && next->isEnabled()) << "on page " << before;
    QTest::mouseClick(next, Qt::LeftButton);
    return wizard_->currentId() != before;
}

bool WizardTest::Back() {
    const int before = wizard_->currentId();
    QTest::mouseClick(Button(QWizard::BackButton), Qt::LeftButton);
    return wizard_->currentId() != before;
}

void WizardTest::FillDestination(const std::string& user, const std::string& password) {
    Type("hostEdit", "127.0.0.1");
    Type("portEdit", std::to_string(sim_->Port()));
    Type("userEdit", user);
    Type("passwordEdit", password);
}

void WizardTest::WalkToPstPage(const std::string& user, const std::string& password) {
    if (!wizard_) OpenWizard();
    if (CurrentId() == Wizard::kIntroPage) {
        ASSERT_TRUE(Next());
    }
    ASSERT_EQ(CurrentId(), Wizard::kDestinationPage);
    FillDestination(user, password);
    // When Next fails, the first message box shown is printed as the likely reason.
    ASSERT_TRUE(Next()) << (messages_->Count() ? messages_->Take().front().text : "");
    ASSERT_EQ(CurrentId(), Wizard::kPstPage);
}

void WizardTest::WalkToOptionsPage(const std::string& pst, const std::string& user, const std::string& password) {
    WalkToPstPage(user, password);
    Type("pstEdit", pst);
    ASSERT_TRUE(Next());
    // The items page as it stands, without the organizer conversion (which
    // would need an old address).
    QCheckBox* conversion = Find<QCheckBox>("conversionCheck");
    conversion->setChecked(false);
    ASSERT_TRUE(Next());
    ASSERT_EQ(CurrentId(), Wizard::kOptionsPage);
}

void WizardTest::StartImport(const std::string& pst, const std::string& user, const std::string& password) {
    WalkToOptionsPage(pst, user, password);
    // Discards boxes from earlier pages, so the check below sees only what Next on the options
    // page showed. That must be exactly one box, the begin-import prompt, answered by script or by
    // its default.
    messages_->Take();
    ASSERT_TRUE(Next());
    ASSERT_EQ(CurrentId(), Wizard::kStatusPage);
    std::vector<ShownMessage> asked = messages_->Take();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, MessageCatalog::Text("INFO_BEGINIMPORT_CLICK"));
}

bool WizardTest::WaitForCompletion(int timeoutMs) {
    // qWaitFor processes events while it polls, so the import's queued progress reaches the wizard
    // during the wait. It returns false after timeoutMs.
    return QTest::qWaitFor([this] { return wizard_->currentId() == Wizard::kCompletionPage; }, timeoutMs);
}

}  // namespace Talvex::WizardTest
