#include "wizard/wizard_program.h"

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmdline_driver.h"
#include "app/startup.h"
#include "core/catalog.h"
#include "core/language.h"
#include "core/log_directory.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "platform/os/single_instance.h"
#include "wizard/directory_wizard.h"
#include "wizard/message_box.h"
#include "wizard/pst_wizard.h"
#include "wizard/qt_translations.h"

namespace Talvex::Wizard {
namespace {

// The store is read directly; what it would have needed of Outlook is built
// in, so the client-version check passes as the newest version the design knows.
constexpr int kBuiltInClientVersion = 14;

// After a crash the user-interface thread may be the one that faulted, so the
// notice goes to standard error with write(2), which is safe in the handler.
void CrashNoticeToStandardError(const std::string& text, const std::string& caption) {
    const std::string line = caption + ": " + text;
    [[maybe_unused]] ssize_t written = ::write(2, line.data(), line.size());
}

bool TestEnvironment(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// TALVEX_TEST_MESSAGES=stderr: message boxes are written to standard error
// and answered with their default button, so a test can run the program as a
// process and read what it would have shown.
void InstallMessageOutput() {
    if (!TestEnvironment("TALVEX_TEST_MESSAGES", "stderr")) {
        InstallMessageBoxes();
        return;
    }
    SetMessageBoxHook([](void*, const std::string& text, const std::string& caption, unsigned boxType) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return DefaultAnswer(boxType);
    });
}

}  // namespace

int RunWizardProgram(int& argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (App::ParseCommandLine(arguments).hasConfigFile) return App::RunCommandLineProgram(arguments);

    const int language = MessageCatalog::LoadLanguage(UserLanguageId());
    QApplication application(argc, argv);
    UseQtTranslationsFor(language);
    InstallMessageOutput();

    ImportParams& params = GetImportParams();
    std::string error;
    params.logDirectory = PrepareLogDirectory(&error);
    if (params.logDirectory.empty()) {
        ShowMessage(nullptr, error, MessageCatalog::Text("ERR_ERROR"), Box::kOk | Box::kIconError);
        return 1;
    }
    Os::SingleInstanceLock instance;
    if (!App::TakeInstanceLock(instance, params.logDirectory)) {
        ShowMessage(nullptr, MessageCatalog::Text("ERR_ANOTHER_PROCESS"), MessageCatalog::Text("ERR_ERROR"),
                    Box::kOk | Box::kIconError);
        return 1;
    }
    App::InstallCrashReporting(params, CrashNoticeToStandardError);
    params.outlookVersion = kBuiltInClientVersion;
    ReadTuningSettings(params);
    InstallDirectoryPrompt();

    CPSTWizard wizard(params);
    wizard.show();
    // TALVEX_TEST_CRASH=startup: a fault once the wizard runs, for the test
    // of the crash handling of the program as it starts.
    if (TestEnvironment("TALVEX_TEST_CRASH", "startup")) {
        QTimer::singleShot(0, [] {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        });
    }
    QApplication::exec();
    return 0;
}

}  // namespace Talvex::Wizard
