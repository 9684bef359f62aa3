#include "core/import_params.h"

namespace Talvex {

void ImportParams::Reset() {
    const ImportParams d;
    serverPort = d.serverPort;
    useSsl = d.useSsl;
    acceptInvalidCert = d.acceptInvalidCert;
    importMails = d.importMails;
    importTasks = d.importTasks;
    importContacts = d.importContacts;
    importCalendar = d.importCalendar;
    messageLogging = d.messageLogging;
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

ImportParams& GetImportParams() {
    static ImportParams params;
    return params;
}

void ClearImportParams() { GetImportParams() = ImportParams(); }

}  // namespace Talvex
