#include "core/import_log.h"

#include <ctime>

#include "core/log.h"

namespace Talvex {

std::string OpenImportLog(ImportParams& params) {
    time_t now = time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    std::string path = LogFilePath(params.logDirectory, params.pstPath, lt);
    if (!OpenLogFile(path)) return "";
    params.logFiles.push_back(path);
    return path;
}

}  // namespace Talvex
