/*
 * Turns a calendar item into one set-appointment request. It checks the item kind and finds the
 * series component, then aligns organizers between the series and its exceptions and
 * cancellations, which may change the item. It then writes a default holder followed by one except
 * or cancel holder per invite. Both organizer passes run before anything is written, so the
 * default is written with the organizer they settle. All holders share one context holding the
 * item's uid and the time alarms are judged against.
 */
#include "calendar/request_builder.h"

#include <chrono>

#include "calendar/request_writer_p.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "rpc/mailbox.h"

namespace Talvex::Mail {
namespace {

using Writer::EqualsNoCase;

// The static empty string lets a missing organizer be returned by reference and compare as an
// empty address.
const std::string& AddressOf(const std::optional<Attendee>& organizer) {
    static const std::string none;
    return organizer ? organizer->address : none;
}

// A new organizer with the source's name (double quotes become spaces) and
// address, keeping role, answer and type of the one it replaces.
Attendee ReplacementOrganizer(const Attendee& source, const std::optional<Attendee>& replaced) {
    // Starts from a copy of the replaced organizer, or a default one when there is none, so only
    // the name and address change.
    Attendee made = replaced.value_or(Attendee{});
    made.displayName = source.displayName;
    for (char& c : made.displayName)
        if (c == '"') c = ' ';
    made.address = source.address;
    return made;
}

// One pass over the exceptions or the cancellations: whether any of them has
// another organizer than the series; a series organized by a placeholder
// takes the first such one's organizer instead.
bool AlignSeriesOrganizer(Comp& series, const std::vector<std::unique_ptr<Invite>>& invites) {
    // Addresses compare ignoring case, and a missing organizer counts as empty. Example: a series
    // from noorganizer@x with an exception from a@b sets differ, gives the series a@b's name and
    // address, and ends the pass, so later invites are not compared.
    bool differ = false;
    for (const auto& invite : invites) {
        const Comp* comp = invite->First();
        if (!comp) continue;
        if (EqualsNoCase(AddressOf(comp->organizer), AddressOf(series.organizer))) continue;
        differ = true;
        if (AddressOf(series.organizer).find("noorganizer") != std::string::npos && comp->organizer) {
            series.organizer = ReplacementOrganizer(*comp->organizer, series.organizer);
            break;
        }
    }
    return differ;
}

// An exception or cancellation whose organizer differs from the series' is
// written with the series' organizer.
void TakeSeriesOrganizer(Comp& comp, const Comp& series) {
    // The address comparison here is exact, case included. A series without an organizer leaves
    // the component as it is.
    if (!series.organizer || AddressOf(comp.organizer) == series.organizer->address) return;
    comp.organizer = ReplacementOrganizer(*series.organizer, comp.organizer);
}

void WriteExceptions(xmlNodePtr root, std::vector<std::unique_ptr<Invite>>& invites, bool cancel, bool differ,
                     const Comp& series, const Writer::ItemContext& context) {
    for (auto& invite : invites) {
        Comp* comp = invite->First();
        if (!comp) {
            LogMessage("ERROR: No components found in %s, skipped", cancel ? "cancellation" : "exception");
            continue;
        }
        if (differ) TakeSeriesOrganizer(*comp, series);
        // Exceptions carry their own participation status as ptst; cancellations get none.
        xmlNodePtr holder = Writer::Child(root, cancel ? "cancel" : "except");
        if (!cancel) Writer::Attr(holder, "ptst", Code(comp->partStat));
        Writer::WriteComponent(holder, *invite, true, cancel, context);
    }
}

int64_t SystemNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BuiltRequest BuildCalendarRequest(CalendarItem& item, int kind, const RequestOptions& options) {
    // Kind 7 is built like an appointment. Any other kind returns the status with a null request
    // and the item untouched.
    if (kind != kKindAppointment && kind != kKindTask && kind != 7) return {nullptr, kStatusNotCalendarItem};
    Comp* series = item.defaultInvite ? item.defaultInvite->First() : nullptr;
    if (!series) {
        LogMessage("ERROR: No default components found");
        throw TalvexException("No default components found.", "No default components found.");
    }
    auto request = std::make_unique<Rpc::SetAppointmentRequest>(kind == kKindTask);
    xmlNodePtr root = request->Element();
    Writer::Attr(root, "l", std::to_string(item.folderId));
    if (!options.tags.empty()) Writer::Attr(root, "t", Rpc::JoinIds(options.tags));

    const bool exceptionsDiffer = AlignSeriesOrganizer(*series, item.exceptions);
    const bool cancellationsDiffer = AlignSeriesOrganizer(*series, item.cancellations);

    const Writer::ItemContext context{item.uid, options.now.value_or(SystemNow())};
    xmlNodePtr holder = Writer::Child(root, "default");
    Writer::Attr(holder, "ptst", Code(series->partStat));
    Writer::WriteComponent(holder, *item.defaultInvite, false, false, context);
    WriteExceptions(root, item.exceptions, false, exceptionsDiffer, *series, context);
    WriteExceptions(root, item.cancellations, true, cancellationsDiffer, *series, context);
    return {std::move(request), 0};
}

}  // namespace Talvex::Mail
