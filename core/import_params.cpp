/*
 * Holds the process-wide import record: Reset copies per-import defaults from a freshly built
 * record, ClearImportParams replaces the whole instance, and ParseUploadConnections checks a
 * connection count.
 */
#include "core/import_params.h"

namespace Talvex {

void ImportParams::Reset() {
    // Defaults come from a default-built record, so the header's initializers need no copy here; a
    // new per-import field must still be listed below.
    const ImportParams d;
    serverPort = d.serverPort;
    useSsl = d.useSsl;
    acceptInvalidCert = d.acceptInvalidCert;
    importMails = d.importMails;
    importTasks = d.importTasks;
    importContacts = d.importContacts;
    importCalendar = d.importCalendar;
    messageLogging = d.messageLogging;
    uploadConnections = d.uploadConnections;
    adminMode = d.adminMode;
    adminPort = d.adminPort;
    adminSsl = d.adminSsl;
    adminAcceptInvalidCert = d.adminAcceptInvalidCert;
    importDeletedItems = d.importDeletedItems;
    importJunk = d.importJunk;
    importSentItems = d.importSentItems;
    ignorePreviouslyImported = d.ignorePreviouslyImported;
    hasStartDate = d.hasStartDate;
    startDate = d.startDate;
    convertOrganizer = d.convertOrganizer;
    organizerAddresses.clear();
    importPrivateAppts = d.importPrivateAppts;
    progress = nullptr;
    statistics.reset();
    importHeaderOnly = d.importHeaderOnly;
    rootFolderId = d.rootFolderId;
}

std::optional<int> ParseUploadConnections(std::string_view text) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // For example, "12" gives 12, while "0" or "65" fall outside 1 to kMaxUploadConnections and
    // give nullopt.
    const int value = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    if (value < 1 || value > kMaxUploadConnections) return std::nullopt;
    return value;
}

ImportParams& GetImportParams() {
    // The function-local static is built thread-safely on first call, with the header's defaults.
    static ImportParams params;
    return params;
}

void ClearImportParams() { GetImportParams() = ImportParams(); }

}  // namespace Talvex
