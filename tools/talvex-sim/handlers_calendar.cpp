// SetAppointmentRequest and SetTaskRequest: the structure is checked the way
// the server parses it, then the request is kept as sent.
#include "tools/talvex-sim/handlers.h"
#include "tools/talvex-sim/handlers_calendar_times.h"
#include "tools/talvex-sim/soap.h"
#include "tools/talvex-sim/text_util.h"
#include "tools/talvex-sim/xml_util.h"

#include <algorithm>
#include <initializer_list>

namespace Talvex::Sim {
namespace {

// Gathered while the request is checked: it holds what storing the item needs once the check is
// done, so nothing is stored before validation is complete.
struct ItemCheck {
    bool task;
    std::vector<std::string> attachmentIds;
    std::string subjects;
    std::string uid;
    nlohmann::json components = nlohmann::json::array();
};

[[noreturn]] void Invalid(const std::string& what) { throw Fault::InvalidRequest(what); }

// An absent attribute passes. A present value must equal one of the allowed strings exactly,
// including case.
void OneOf(xmlNode* e, const char* attr, std::initializer_list<const char*> allowed) {
    auto v = Attr(e, attr);
    if (!v) return;
    for (const char* a : allowed)
        if (*v == a) return;
    Invalid(std::string("invalid value for ") + attr + ": " + *v);
}

// Bounds are inclusive. A value that is not a number fails the same way as one out of range: with
// 0 to 23, hour="24" and hour="x" are both refused.
void IntAttr(xmlNode* e, const char* attr, int64_t lo, int64_t hi, bool required = false) {
    auto v = Attr(e, attr);
    if (!v) {
        if (required) Invalid(LocalName(e) + ": missing required attribute: " + attr);
        return;
    }
    auto n = ParseInt(*v);
    if (!n || *n < lo || *n > hi) Invalid(LocalName(e) + ": invalid " + attr + ": " + *v);
}

// The attribute is required, and zero is refused even inside the range: modaylist="1,-1" passes,
// "0,15" fails.
void IntList(xmlNode* e, const char* attr, int64_t lo, int64_t hi) {
    auto v = Attr(e, attr);
    if (!v) Invalid(LocalName(e) + ": missing required attribute: " + attr);
    for (const std::string& piece : Split(*v, ',')) {
        auto n = ParseInt(piece);
        if (!n || *n < lo || *n > hi || *n == 0) Invalid(LocalName(e) + ": invalid " + attr + ": " + *v);
    }
}

// yyyyMMdd, yyyyMMddTHHmmss, or the latter with a trailing Z.
bool ValidDate(const std::string& d) {
    // Each index is bounds-checked, so a short string fails here instead of being read past its
    // end. std::stoi below runs only on pieces already known to be digits.
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= d.size() || d[i] < '0' || d[i] > '9') return false;
        return true;
    };
    if (!digits(0, 8)) return false;
    const int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
    // The day is not checked against its month, so a 30th of February passes.
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (d.size() == 8) return true;
    if (d.size() < 15 || d[8] != 'T' || !digits(9, 6)) return false;
    // Seconds may reach 60, so a time of 23:59:60 passes.
    if (std::stoi(d.substr(9, 2)) > 23 || std::stoi(d.substr(11, 2)) > 59 || std::stoi(d.substr(13, 2)) > 60)
        return false;
    // Fifteen characters, or sixteen ending in Z; a trailing zone letter other than Z, or anything
    // longer, is refused.
    return d.size() == 15 || (d.size() == 16 && d[15] == 'Z');
}

// A missing d attribute reads as "" and fails ValidDate, so d is required in effect.
void CheckDate(xmlNode* e) {
    const std::string d = AttrOr(e, "d");
    if (!ValidDate(d)) Invalid(LocalName(e) + ": invalid date: " + d);
}

void CheckTransition(xmlNode* e) {
    // week, wkday and mon are required; the hour, minute and second are optional but bounded.
    IntAttr(e, "week", -1, 5, true);
    IntAttr(e, "wkday", 1, 7, true);
    IntAttr(e, "mon", 1, 12, true);
    IntAttr(e, "hour", 0, 23);
    IntAttr(e, "min", 0, 59);
    IntAttr(e, "sec", 0, 59);
}

void CheckTimezone(xmlNode* tz) {
    if (AttrOr(tz, "id").empty()) Invalid("tz: missing required attribute: id");
    IntAttr(tz, "stdoff", -1440, 1440, true);
    // Standard and daylight rules are demanded only when dayoff is present; a zone with stdoff
    // alone is accepted.
    if (Attr(tz, "dayoff")) {
        IntAttr(tz, "dayoff", -1440, 1440);
        xmlNode* standard = Child(tz, "standard");
        xmlNode* daylight = Child(tz, "daylight");
        if (!standard || !daylight) Invalid("tz: daylight offset without standard and daylight rules");
        CheckTransition(standard);
        CheckTransition(daylight);
    }
}

void CheckWeekdays(xmlNode* byday) {
    const auto days = Children(byday, "wkday");
    // A byday element must list at least one weekday, and each weekday must name its day.
    if (days.empty()) Invalid("byday: no wkday");
    for (xmlNode* d : days) {
        if (!Attr(d, "day")) Invalid("wkday: missing required attribute: day");
        OneOf(d, "day", {"SU", "MO", "TU", "WE", "TH", "FR", "SA"});
    }
}

void CheckRecurrence(xmlNode* recur) {
    xmlNode* add = Child(recur, "add");
    // The rules sit under add; an add element with no rule at all passes.
    if (!add) Invalid("recur: missing add");
    for (xmlNode* rule : Children(add, "rule")) {
        if (!Attr(rule, "freq")) Invalid("rule: missing required attribute: freq");
        OneOf(rule, "freq", {"SEC", "MIN", "HOU", "DAI", "WEE", "MON", "YEA"});
        for (xmlNode* part : Children(rule)) {
            const std::string n = LocalName(part);
            // Child elements not named in this chain are ignored without error.
            if (n == "interval") IntAttr(part, "ival", 0, 100000, true);  // 0 is read as 1
            else if (n == "byday") CheckWeekdays(part);
            else if (n == "bymonthday") IntList(part, "modaylist", -31, 31);
            else if (n == "bymonth") IntList(part, "molist", 1, 12);
            else if (n == "bysetpos") IntList(part, "poslist", -366, 366);
            else if (n == "until") CheckDate(part);
            else if (n == "count") IntAttr(part, "num", 1, 1000000, true);
        }
    }
}

void CheckAlarm(xmlNode* alarm) {
    OneOf(alarm, "action",
          {"DISPLAY", "AUDIO", "EMAIL", "PROCEDURE", "X_YAHOO_CALENDAR_ACTION_IM", "X_YAHOO_CALENDAR_ACTION_MOBILE"});
    xmlNode* trigger = Child(alarm, "trigger");
    if (!trigger) Invalid("alarm: missing trigger");
    xmlNode* rel = Child(trigger, "rel");
    xmlNode* abs = Child(trigger, "abs");
    // At least one of rel and abs must be given; when both are, both are checked.
    if (!rel && !abs) Invalid("trigger: missing rel or abs");
    if (abs) CheckDate(abs);
    if (rel) {
        OneOf(rel, "related", {"START", "END"});
        OneOf(rel, "neg", {"0", "1"});
        // Each unit is optional, and a unit that is given must be a whole number from 0 to
        // 1000000.
        for (const char* unit : {"w", "d", "h", "m", "s"}) IntAttr(rel, unit, 0, 1000000);
    }
}

void CheckInvite(ItemCheck& check, xmlNode* inv, bool exception, bool cancel) {
    OneOf(inv, "fb", {"F", "B", "T", "O"});
    OneOf(inv, "transp", {"O", "T"});
    OneOf(inv, "allDay", {"0", "1"});
    OneOf(inv, "class", {"PUB", "PRI", "CON"});
    OneOf(inv, "status", {"TENT", "CONF", "CANC", "NEED", "COMP", "INPR", "WAITING", "DEFERRED"});
    IntAttr(inv, "percentComplete", 0, 100);
    IntAttr(inv, "priority", 0, 9);
    // completed uses the same three date forms as s and e.
    if (auto completed = Attr(inv, "completed"); completed && !ValidDate(*completed))
        Invalid("inv: invalid completed: " + *completed);
    // The first non-empty uid wins. SetItem checks default first, then each except, then each
    // cancel, so the default's uid usually decides.
    if (check.uid.empty()) check.uid = AttrOr(inv, "uid");
    // Every invite name is appended, even an empty one, so a fail marker can match the name of any
    // component.
    check.subjects += AttrOr(inv, "name") + "\n";

    xmlNode* start = Child(inv, "s");
    // Tasks may leave out the start; appointments may not.
    if (!start && !check.task) Invalid("inv: missing required element: s");
    if (start) CheckDate(start);
    if (xmlNode* end = Child(inv, "e")) CheckDate(end);
    xmlNode* exceptId = Child(inv, "exceptId");
    // Exceptions and cancellations must say which occurrence they replace.
    if ((exception || cancel) && !exceptId) Invalid("inv: missing required element: exceptId");
    if (exceptId) CheckDate(exceptId);
    for (xmlNode* at : Children(inv, "at")) {
        if (!Attr(at, "a")) Invalid("at: missing required attribute: a");
        OneOf(at, "role", {"CH", "CHA", "REQ", "OPT", "NON"});
        OneOf(at, "ptst", {"NE", "AC", "TE", "DE", "DG", "CO", "IN", "WE", "DF"});
        OneOf(at, "cutype", {"IND", "GRO", "RES", "ROO", "UNK"});
    }
    if (xmlNode* recur = Child(inv, "recur")) CheckRecurrence(recur);
    for (xmlNode* x : Children(inv, "xprop"))
        if (AttrOr(x, "name").empty()) Invalid("xprop: missing required attribute: name");
    if (xmlNode* alarm = Child(inv, "alarm")) CheckAlarm(alarm);
}

void CheckComponent(ItemCheck& check, xmlNode* holder, bool exception, bool cancel) {
    OneOf(holder, "ptst", {"NE", "AC", "TE", "DE", "DG", "CO", "IN", "WE", "DF"});
    xmlNode* m = Child(holder, "m");
    if (!m) Invalid(LocalName(holder) + ": missing required element: m");
    for (xmlNode* tz : Children(m, "tz")) CheckTimezone(tz);
    xmlNode* inv = Child(m, "inv");
    if (!inv) Invalid("m: missing required element: inv");
    CheckInvite(check, inv, exception, cancel);
    if (xmlNode* su = Child(m, "su")) check.subjects += Text(su) + "\n";
    for (xmlNode* mp : Children(m, "mp"))
        if (AttrOr(mp, "ct").empty()) Invalid("mp: missing required attribute: ct");
    // Only the first attach element is read. Its comma-separated aid list skips empty pieces, so
    // "a,,b" yields a and b.
    if (xmlNode* attach = Child(m, "attach"))
        for (const std::string& aid : Split(AttrOr(attach, "aid"), ','))
            if (!aid.empty()) check.attachmentIds.push_back(aid);
    nlohmann::json times = ComponentTimes(m);
    // Each time record is labelled with its holder element, "default", "except" or "cancel".
    times["in"] = LocalName(holder);
    check.components.push_back(std::move(times));
}

Reply SetItem(Call& call, xmlNode* request, bool task) {
    // Every check and lookup up to CheckMarkers runs before the mailbox is touched, so a refused
    // request leaves the store unchanged.
    ItemCheck check{task, {}, {}, {}, nlohmann::json::array()};
    // Without an l attribute, tasks go to the tasks folder and appointments to the calendar
    // folder.
    const int64_t folder = ItemFolderAttr(call, request, task ? kTasksFolder : kCalendarFolder);
    TagsAttr(call, request);  // refused when it names a missing tag
    xmlNode* def = Child(request, "default");
    if (!def) Invalid("missing required element: default");
    CheckComponent(check, def, false, false);
    for (xmlNode* e : Children(request, "except")) CheckComponent(check, e, true, false);
    for (xmlNode* c : Children(request, "cancel")) CheckComponent(check, c, true, true);
    std::vector<std::shared_ptr<Blob>> attachments;
    // RequireUpload faults on an unknown aid before anything is stored; the uploads are consumed
    // only once the item is saved.
    for (const std::string& aid : check.attachmentIds) attachments.push_back(RequireUpload(call, aid)->blob);
    // Markers are matched against the joined names and subjects of all components, so one marked
    // exception fails the whole request.
    call.faults.CheckMarkers(check.subjects);

    Mailbox& box = call.target->box;
    const std::string kind = task ? "task" : "appointment";
    CalendarItem* item = nullptr;
    // An item of the same kind with the same uid is updated in place; the loop does not stop, so
    // the last such item wins. A task and an appointment that share a uid stay separate.
    if (!check.uid.empty())
        for (CalendarItem& existing : box.calendar)
            if (existing.uid == check.uid && existing.kind == kind) item = &existing;
    if (!item) {
        box.calendar.push_back({box.nextItemId++, folder, kind, check.uid, "", {}, {}});
        item = &box.calendar.back();
        // A missing uid is made from the new item id and the account id, cut to 32 hex characters,
        // so each new item in a mailbox gets its own uid.
        if (item->uid.empty())
            item->uid = Sha256::Of("uid:" + std::to_string(item->id) + call.target->id).substr(0, 32);
    }
    item->folder = folder;
    // The whole request is kept as sent, so an update replaces the earlier XML, attachments and
    // times rather than merging them.
    item->xml = Serialize(request);
    item->attachments = attachments;
    item->components = check.components;
    for (const std::string& aid : check.attachmentIds) call.store.ConsumeUpload(aid);
    const std::string name = task ? "SetTaskResponse" : "SetAppointmentResponse";
    // The same id serves as calItemId, as the apptId or invId, and as the default's id.
    return {name, kNsMail, XmlAttr("calItemId", item->id) + XmlAttr(task ? "invId" : "apptId", item->id),
            "<default" + XmlAttr("id", item->id) + "/>"};
}

Reply SetAppointment(Call& call, xmlNode* request) { return SetItem(call, request, false); }
Reply SetTask(Call& call, xmlNode* request) { return SetItem(call, request, true); }

}  // namespace

std::vector<Handler> CalendarHandlers() {
    // Both handlers keep the Handler defaults: a token is needed, and the handler is served
    // outside the administrator endpoint too.
    return {{kNsMail, "SetAppointmentRequest", SetAppointment}, {kNsMail, "SetTaskRequest", SetTask}};
}

}  // namespace Talvex::Sim
