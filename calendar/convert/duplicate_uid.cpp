/*
 * Decides whether an appointment should be migrated, using the caller's set of UIDs already seen.
 * The first time a UID appears, the function records it and returns true; a repeat gets a warning
 * and false. An item that cannot be read, or that has no usable UID, passes and is not recorded.
 */
#include "calendar/convert/duplicate_uid.h"

#include "calendar/uid.h"
#include "core/catalog.h"
#include "core/log.h"
#include "platform/oom/appointment_item.h"

namespace Talvex::Mail {

bool CheckDuplicateUid(MAPI::MapiMessage& message, std::set<std::string>& seenUids, IImportProgress* progress) {
    Oom::AppointmentItem appt;
    if (Platform::Mapi::Failed(Oom::ReadAppointment(message.Object(), appt)) || !appt.globalObjectId) return true;
    const std::string uid = UidFromGlobalObjectId(*appt.globalObjectId);
    if (uid.empty()) return true;
    const std::string subject = message.Subject().value_or("");
    if (seenUids.count(uid)) {
        if (subject.empty())
            LogMessage("**INFO**: Appointment with Uid[%s] has already been migrated, hence skipping it.", uid);
        else
            LogMessage("**INFO**: Appointment (subject:%s) with Uid[%s] has already been migrated, hence skipping it.",
                       subject, uid);
        if (progress) progress->ReportWarning(MessageCatalog::Text("WARN_SKIPPING_APPT"), uid);
        return false;
    }
    if (!subject.empty()) LogMessage("Migrating appointment (subject:%s) with Uid[%s]", subject, uid);
    // The set is changed only here, so a false return leaves it as it was.
    seenUids.insert(uid);
    return true;
}

}  // namespace Talvex::Mail
