#include "app/startup.h"

#include <signal.h>
#include <strings.h>

#include "core/catalog.h"
#include "core/log.h"
#include "core/show_message.h"
#include "import/import_statistics.h"
#include "platform/os/crash_handler.h"

namespace Talvex::App {
namespace {

CrashNotice crashNotice = nullptr;

void OnCrash(const Os::CrashReport& report) {
    // What the import got through before the fault (nothing before it began).
    LogOverallStatistics(GetImportParams());
    switch (report.outcome) {
    case Os::DumpOutcome::AlreadyWritten:
        LogMessage("Similar core dump already generated. Hence skipping this one.");
        return;
    case Os::DumpOutcome::Written:
        LogMessage("Exception Address: 0x%x", reinterpret_cast<uintptr_t>(report.address));
        LogMessage("CORE: Generated core dump: %s", report.dumpPath);
        break;
    case Os::DumpOutcome::Failed:
        LogMessage("Exception Address: 0x%x", reinterpret_cast<uintptr_t>(report.address));
        LogMessage("CORE: Failed to generate core dump.");
        break;
    }
    if (*report.reason) LogMessage("%s", report.reason);
    const ImportParams& params = GetImportParams();
    const std::string text = Format(MessageCatalog::Text("ERR_APP_TERM"), params.logDirectory) + "\n";
    if (crashNotice) crashNotice(text, MessageCatalog::Text("ERR_RUNTIME"));
    else ShowMessage(nullptr, text, MessageCatalog::Text("ERR_RUNTIME"), Box::kOk);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        const bool noPause = (argument[0] == '-' || argument[0] == '/') && argument.size() > 1 &&
                             strcasecmp(argument.c_str() + 1, "NoPause") == 0;
        if (noPause) {
            result.pauseAtExit = false;
            continue;
        }
        if (argument[0] == '-') continue;  // no other switch means anything
        if (!result.hasConfigFile) {
            result.hasConfigFile = true;
            result.configFile = argument;
        }
    }
    return result;
}

bool IsReservedConfigName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return strcasecmp(name.c_str(), "config.xml") == 0;
}

bool TakeInstanceLock(Os::SingleInstanceLock& lock, const std::string& logDirectory) {
    std::string error;
    if (lock.Acquire(Os::LockDirectory(logDirectory), kInstanceMutexName, &error)) return true;
    LogMessage("Instance lock: %s", error);
    return false;
}

void InstallCrashReporting(ImportParams& params, CrashNotice notice) {
    crashNotice = notice;
    Os::InstallCrashHandler(params.logDirectory, OnCrash);
    // The writer callers may use for a dump without a fault (diagnostics).
    params.miniDumpWriter = [] {
        char path[4096];
        Os::WriteCrashDump(0, __builtin_return_address(0), "requested", path, sizeof path);
    };
}

}  // namespace Talvex::App
