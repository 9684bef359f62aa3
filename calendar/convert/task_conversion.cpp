// A task into the calendar model: its dates are dates (no zone moves them),
// its owner is its organizer, and a recurring task carries its rule.
#include <cmath>

#include "calendar/convert/conversion_p.h"
#include "core/log.h"

namespace Talvex::Mail {

int32_t OOMTaskToTalvexAppt(MAPI::MapiMessage& message, CalendarItem& item, const ConversionContext& context,
                            ConversionReport& report) {
    using namespace Convert;
    namespace PM = Platform::Mapi;
    Oom::TaskItem task;
    PM::HRESULT hr = Oom::ReadTask(message.Object(), task);
    if (PM::Failed(hr)) return hr;
    Oom::AppointmentItem zone;  // the zone and the UID are read as for an appointment
    hr = Oom::ReadAppointment(message.Object(), zone);
    if (PM::Failed(hr)) return hr;

    auto invite = std::make_unique<Invite>();
    // A task's dates are dates of the machine's calendar, written as such; a
    // zone of the item would move them a day when it sees another date.
    const TimezoneDef& tz = AddItemZone(*invite, std::nullopt, std::nullopt);
    SetUid(item, zone.globalObjectId);
    item.defaultInvite = std::move(invite);
    Invite& series = *item.defaultInvite;
    Comp& comp = series.AddComponent();

    comp.isTask = true;
    comp.startTz = comp.endTz = &tz;
    FillDescription(series, message, context);
    comp.start = task.startDate;
    comp.end = task.dueDate;
    if (comp.start < Oom::kNoOomDate && comp.end < Oom::kNoOomDate && comp.end >= comp.start)
        comp.duration = static_cast<int32_t>(comp.end - comp.start) * 1440;
    comp.name = task.subject;
    comp.taskStatus = TaskStatusFromStore(task.status);
    comp.percentComplete = static_cast<int32_t>(std::lround(task.percentComplete * 100));
    comp.importance = ImportanceFromStore(task.importance);
    comp.completed = task.dateCompleted;
    comp.totalWork = task.estimatedWork;
    comp.actualWork = task.actualWork;
    comp.companies = task.companies;
    comp.mileage = task.mileage;
    comp.billing = task.billing;
    comp.SetIsPrivate(message.Object());

    Attendee owner = DefaultOrganizer(context);
    if (task.owner && !task.owner->empty()) {
        owner.address = *task.owner;
    } else {
        LogMessage("OOMTaskToTalvexAppt::ProcessInv() - could not get task owner");
        owner.address = context.targetAccount;
    }
    comp.organizer = owner;
    RecipientsToAttendees(comp, message.Object(), context, std::nullopt, nullptr, false);

    if (task.isRecurring) {
        const Oom::PatternResult p = Oom::GetRecurrencePattern(task);
        if (p.pattern) {
            comp.AddRule(RuleOf(*p.pattern, false, task.recurrenceBlob.value_or(""), nullptr, "OOMTaskToTalvexAppt"));
        } else {
            report.problems.push_back(p.error + "; the task is sent without its recurrence");
        }
    }
    return 0;
}

}  // namespace Talvex::Mail
