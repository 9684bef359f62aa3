#include "app/cmdline_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <climits>

#include "app/account_check.h"
#include "app/cmdline_status.h"
#include "app/console.h"
#include "app/import_worker.h"
#include "app/read_password.h"
#include "app/startup.h"
#include "core/catalog.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/log_directory.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "store/store.h"

namespace Talvex::App {
namespace {

// Outlook 2010: the newest client the design knows. The store provider and
// the object model are built in, so the version check always passes.
constexpr int kBuiltInClientVersion = 14;

std::string Text(const char* key) { return MessageCatalog::Text(key); }

std::string WorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// Imports one PST; false when it was skipped or reported errors.
bool ImportPst(std::string path, ImportParams& params) {
    ConsolePrint("\n");
    LogMessage("Processing %s", path);
    if (!path.empty() && path[0] != '/') path = params.currentDirectory + "/" + path;
    std::string error;
    if (!ProbeFile(path, &error)) {
        ConsolePrint(Format("%s:%s\n", error, path));
        LogMessage("%s:%s", error, path);
        return false;
    }
    struct stat st {};
    stat(path.c_str(), &st);
    const int64_t size = st.st_size;
    if (params.quotaLeft != 0 && params.quotaLeft < size)
        ConsolePrint(Format(Text("ERR_QUOTA_MSG2"), path, params.quotaLeft / 1024, size / 1024) + "\n");

    params.pstPath = path;
    params.pstBaseName = PstBaseName(path);
    MAPI::CreatePstProfile(path, true, params.outlookVersion);
    params.profileName = params.tempProfileName;

    const size_t errorsBefore = params.reportedMessages.Count(ReportKind::Error);
    {
        CmdLineStatus status(params);
        params.progress = &status;
        ImportWorker(params);
        params.progress = nullptr;
    }
    return params.reportedMessages.Count(ReportKind::Error) == errorsBefore;
}

}  // namespace

ExitStatus CommandLineDriver(ConfigXMLParser& parser, ImportParams& params, const PasswordReader& readPassword) {
    LogMessage("Total accounts to be imported(import node): %d", parser.ImportCount());
    bool allWell = true;
    for (size_t index = 0; index < parser.ImportCount(); ++index) {
        params.Reset();
        std::string error;
        if (!parser.LoadImportNode(index, error) || !error.empty()) {
            ConsolePrint(error);
            LogMessage("%s", error);
            allWell = false;
            continue;
        }
        const bool checked = parser.CheckFields(params, readPassword);
        const std::vector<std::string> pstList = parser.GetPstList();
        const bool verified = VerifyAccount(params);
        if (!checked || !verified) {
            LogMessage("CheckFields failed!!!");
            allWell = false;
            continue;
        }
        for (const std::string& pst : pstList)
            if (!ImportPst(pst, params)) allWell = false;
    }
    if (!params.logFiles.empty()) ConsolePrint(Format(Text("INFO_SEE_DETAILS"), params.logFiles.front()));
    return allWell ? kExitOk : kExitImportProblems;
}

int RunCommandLineProgram(const std::vector<std::string>& arguments) {
    MessageCatalog::Load();
    const CommandLine line = ParseCommandLine(arguments);
    auto finish = [&line](int status) {
        if (line.pauseAtExit) ConsolePause();
        return status;
    };
    if (!line.hasConfigFile) {
        ConsolePrint(Format("usage: %s [-NoPause|/NoPause] CONFIG.xml\n", kProgramName));
        return kExitUsage;
    }

    ImportParams& params = GetImportParams();
    std::string error;
    params.logDirectory = PrepareLogDirectory(&error);
    if (params.logDirectory.empty()) {
        ConsolePrint(error + "\n");
        return finish(kExitStartupFailed);
    }
    params.consoleMode = true;
    OpenImportLog(params);  // the command-line log: no PST in its name
    params.currentDirectory = WorkingDirectory();
    LogMessage("%s Version %d.%d\n", kProgramName, kVersionMajor, kVersionMinor);

    Os::SingleInstanceLock instance;
    if (!TakeInstanceLock(instance, params.logDirectory)) {
        ShowMessage(nullptr, Text("ERR_ANOTHER_PROCESS") + "\n", Text("ERR_ERROR"), Box::kOk | Box::kIconError);
        return kExitStartupFailed;
    }
    xmlInitParser();
    InstallCrashReporting(params);
    params.outlookVersion = kBuiltInClientVersion;
    ReadTuningSettings(params);

    LogMessage("Checking for whether the XML is Config.xml. XML Path : %s", line.configFile);
    if (IsReservedConfigName(line.configFile)) {
        LogMessage("File name is Config.xml which is a special file reserved for registry configuration.");
        ShowMessage(nullptr, Text("ERR_CONFIGXML"), Text("ERR_ERROR"), Box::kOk | Box::kIconWarning);
        return finish(kExitStartupFailed);
    }
    std::unique_ptr<ConfigXMLParser> parser;
    try {
        parser = std::make_unique<ConfigXMLParser>(line.configFile, params.currentDirectory);
    } catch (...) {
        LogMessage("Unable to process configuration XML file.\nExiting\n");
        return finish(kExitStartupFailed);
    }
    if (!parser->Init(error)) {
        ConsolePrint(Text("ERR_INIT_IMPORTPARMS") + error + "\n" + Text("INFO_EXITING"));
        return finish(kExitStartupFailed);
    }
    ConsoleClear();
    const ExitStatus status = CommandLineDriver(*parser, params, [] { return ReadPassword(); });
    return finish(status);
}

}  // namespace Talvex::App
