#!/usr/bin/env python3
"""The oracle of the calendar acceptance test: python3-dateutil, written
without the code under test.

  occurrence_oracle.py DESCRIPTION.json REQUEST_DIR
  occurrence_oracle.py --ics ICS_DIR ZONE REQUEST_DIR [CHANGES.json]

PST side: the occurrences the pstgen description gives (rule, end, deleted and
changed occurrences, in the item's own zone, through the system's zone
database). Server side: the occurrences each SetAppointmentRequest in
REQUEST_DIR describes (its start in its own `tz` element, its rule expanded by
dateutil, cancellations and exceptions applied). Each occurrence is (start
instant, end instant, subject, location); all-day ones are (first date, days,
subject, location). Tasks are compared field by field. Prints every difference
and exits 1 when there is one.

With --ics, the PST side is what readpst -t a exported from a real file
instead of a description: its events (UTC times, a rule in RRULE form) are
expanded in ZONE, the appointments' own zone, which the export leaves out;
the occurrences of all items are compared as one multiset, since real files
repeat subjects. The export has no deleted or moved occurrences; CHANGES.json
gives them per subject: {"deleted": [local date], "moved": {local date:
[local start, local end]}}.

Series without end are compared up to WINDOW_END.
"""
import datetime as dt
import json
import os
import sys
import xml.etree.ElementTree as ET
from collections import Counter
from zoneinfo import ZoneInfo

from dateutil import rrule

WINDOW_END = dt.datetime(2030, 12, 31, 23, 59, 59)
UTC = dt.timezone.utc
ZONES = {
    "UTC": "UTC",
    "W. Europe Standard Time": "Europe/Berlin",
    "GMT Standard Time": "Europe/London",
    "Pacific Standard Time": "America/Los_Angeles",
    "Eastern Standard Time": "America/New_York",
    "Tokyo Standard Time": "Asia/Tokyo",
    "AUS Eastern Standard Time": "Australia/Sydney",
}
DAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"]
RRULE_DAYS = {"sunday": rrule.SU, "monday": rrule.MO, "tuesday": rrule.TU, "wednesday": rrule.WE,
              "thursday": rrule.TH, "friday": rrule.FR, "saturday": rrule.SA}
NTH = {"first": 1, "second": 2, "third": 3, "fourth": 4, "last": -1}
NS = "{urn:talvexMail}"


# ---------------------------------------------------------------- PST side

def parse_time(text, zone):
    """An instant (aware, UTC) from a description time."""
    if text.endswith("Z"):
        return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=UTC)
    wall = dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
    return wall.replace(tzinfo=zone).astimezone(UTC)


def day_rule(day):
    """bymonthday/bysetpos for 'day N, or the month's last when shorter'."""
    if day <= 28:
        return {"bymonthday": day}
    return {"bymonthday": list(range(28, day + 1)), "bysetpos": -1}


def pst_rule(rec, wall_start):
    kind = rec["type"]
    interval = rec.get("interval", 1)
    args = {"dtstart": wall_start, "interval": interval}
    days = [RRULE_DAYS[d] for d in rec.get("days", [DAYS[(wall_start.weekday() + 1) % 7]])]
    if kind == "daily":
        freq = rrule.DAILY
    elif kind == "weekly":
        freq = rrule.WEEKLY
        args.update(byweekday=days, wkst=RRULE_DAYS[rec.get("firstDayOfWeek", "sunday")])
    elif kind == "monthly":
        freq = rrule.MONTHLY
        args.update(day_rule(rec.get("day", wall_start.day)))
    elif kind == "monthNth":
        freq = rrule.MONTHLY
        args.update(byweekday=days, bysetpos=NTH[rec["nth"]])
    elif kind == "yearly":
        freq = rrule.YEARLY
        args.update(bymonth=wall_start.month, **day_rule(rec.get("day", wall_start.day)))
    else:  # yearNth
        freq = rrule.YEARLY
        args.update(bymonth=wall_start.month, byweekday=days, bysetpos=NTH[rec["nth"]])
    if "count" in rec:
        args["count"] = rec["count"]
    elif "until" in rec:
        args["until"] = dt.datetime.strptime(rec["until"], "%Y-%m-%d").replace(hour=23, minute=59, second=59)
    else:
        args["until"] = WINDOW_END
    return rrule.rrule(freq, **args)


def occurrence(start, end, subject, location, all_day, zone):
    if all_day:
        first = start.astimezone(zone).date()
        last = end.astimezone(zone).date()
        return ("allday", first.isoformat(), (last - first).days, subject, location)
    return (start.isoformat(), end.isoformat(), subject, location)


def pst_side(item):
    appt = item["appointment"]
    zone = ZoneInfo(ZONES[appt.get("timeZone", "UTC")])
    start = parse_time(appt["start"], zone)
    end = parse_time(appt["end"], zone)
    subject = item.get("subject", "")
    location = appt.get("location", "")
    all_day = appt.get("allDay", False)
    rec = appt.get("recurrence")
    if not rec:
        return {occurrence(start, end, subject, location, all_day, zone)}
    wall_start = start.astimezone(zone).replace(tzinfo=None)
    wall_duration = end.astimezone(zone).replace(tzinfo=None) - wall_start
    deleted = set(rec.get("deleted", []))
    changed = {e["date"]: e for e in rec.get("exceptions", [])}
    out = set()
    for wall in pst_rule(rec, wall_start):
        date = wall.date().isoformat()
        if date in deleted:
            continue
        s = wall.replace(tzinfo=zone).astimezone(UTC)
        e = (wall + wall_duration).replace(tzinfo=zone).astimezone(UTC)
        subj, loc = subject, location
        if date in changed:
            x = changed[date]
            if "start" in x:
                s = parse_time(x["start"], zone)
                e = parse_time(x["end"], zone)
            subj = x.get("subject", subject)
            loc = x.get("location", location)
        out.add(occurrence(s, e, subj, loc, all_day, zone))
    return out


# ------------------------------------------------------------- server side

class RuleZone:
    """A zone of a request's `tz` element: offsets and week-of-month changes."""

    def __init__(self, element):
        self.std = int(element.get("stdoff"))
        self.day = int(element.get("dayoff", element.get("stdoff")))
        self.to_std = self._change(element.find(NS + "standard"))
        self.to_day = self._change(element.find(NS + "daylight"))

    @staticmethod
    def _change(e):
        if e is None:
            return None
        return {k: int(e.get(k, "0")) for k in ("week", "wkday", "mon", "hour", "min", "sec")}

    @staticmethod
    def _change_wall(rule, year):
        month = rule["mon"]
        weekday = (rule["wkday"] - 1 + 6) % 7  # Python: Monday 0; element: 1 = Sunday
        if rule["week"] == -1:
            last = (dt.date(year + (month == 12), month % 12 + 1, 1) - dt.timedelta(days=1))
            day = last - dt.timedelta(days=(last.weekday() - weekday) % 7)
        else:
            first = dt.date(year, month, 1)
            day = first + dt.timedelta(days=(weekday - first.weekday()) % 7 + 7 * (rule["week"] - 1))
        return dt.datetime(day.year, day.month, day.day, rule["hour"], rule["min"], rule["sec"])

    def offset_for_wall(self, wall):
        if not self.to_std or not self.to_day or self.to_std["mon"] == 0:
            return self.std
        # Both changes as instants (minutes of offset east of UTC).
        to_day = self._change_wall(self.to_day, wall.year) - dt.timedelta(minutes=self.std)
        to_std = self._change_wall(self.to_std, wall.year) - dt.timedelta(minutes=self.day)
        utc_if_std = wall - dt.timedelta(minutes=self.std)
        utc_if_day = wall - dt.timedelta(minutes=self.day)
        def daylight_at(utc):
            return to_day <= utc < to_std if to_day < to_std else not (to_std <= utc < to_day)
        if daylight_at(utc_if_day):
            return self.day
        return self.std

    def to_utc(self, wall):
        return (wall - dt.timedelta(minutes=self.offset_for_wall(wall))).replace(tzinfo=UTC)


def parse_date(element, zones):
    """(instant or None, wall or date, zone) of an s/e/exceptId element."""
    text = element.get("d")
    if len(text) == 8:
        return None, dt.datetime.strptime(text, "%Y%m%d"), None
    if text.endswith("Z"):
        wall = dt.datetime.strptime(text, "%Y%m%dT%H%M%SZ")
        return wall.replace(tzinfo=UTC), wall, None
    wall = dt.datetime.strptime(text, "%Y%m%dT%H%M%S")
    zone = zones[element.get("tz").lower()]
    return zone.to_utc(wall), wall, zone


SERVER_DAYS = {"SU": rrule.SU, "MO": rrule.MO, "TU": rrule.TU, "WE": rrule.WE, "TH": rrule.TH, "FR": rrule.FR,
               "SA": rrule.SA}
SERVER_FREQ = {"DAI": rrule.DAILY, "WEE": rrule.WEEKLY, "MON": rrule.MONTHLY, "YEA": rrule.YEARLY}


def ints(text):
    return [int(v) for v in text.split(",")]


def server_rule(rule, wall_start):
    args = {"dtstart": wall_start}
    if (e := rule.find(NS + "interval")) is not None:
        args["interval"] = int(e.get("ival"))
    if (e := rule.find(NS + "byday")) is not None:
        args["byweekday"] = [SERVER_DAYS[w.get("day")] for w in e.findall(NS + "wkday")]
    if (e := rule.find(NS + "bymonthday")) is not None:
        args["bymonthday"] = ints(e.get("modaylist"))
    if (e := rule.find(NS + "bymonth")) is not None:
        args["bymonth"] = ints(e.get("molist"))
    if (e := rule.find(NS + "bysetpos")) is not None:
        args["bysetpos"] = ints(e.get("poslist"))
    if (e := rule.find(NS + "count")) is not None:
        args["count"] = int(e.get("num"))
    elif (e := rule.find(NS + "until")) is not None:
        text = e.get("d")
        until = dt.datetime.strptime(text[:8], "%Y%m%d")
        args["until"] = until.replace(hour=23, minute=59, second=59) if len(text) == 8 else \
            dt.datetime.strptime(text.rstrip("Z"), "%Y%m%dT%H%M%S")
    else:
        args["until"] = WINDOW_END
    return rrule.rrule(SERVER_FREQ[rule.get("freq")], **args)


def component(holder):
    m = holder.find(NS + "m")
    zones = {tz.get("id").lower(): RuleZone(tz) for tz in m.findall(NS + "tz")}
    return m.find(NS + "inv"), zones


def server_side(request, problems, name):
    inv, zones = component(request.find(NS + "default"))
    subject, location = inv.get("name", ""), inv.get("loc", "")
    all_day = inv.get("allDay") == "1"
    start, wall_start, zone = parse_date(inv.find(NS + "s"), zones)
    end, wall_end, _ = parse_date(inv.find(NS + "e"), zones)

    def make(s_inst, s_wall, e_inst, e_wall, subj, loc):
        if all_day:
            return ("allday", s_wall.date().isoformat(), (e_wall.date() - s_wall.date()).days + 1, subj, loc)
        return (s_inst.isoformat(), e_inst.isoformat(), subj, loc)

    rules = inv.findall(NS + "recur/" + NS + "add/" + NS + "rule")
    if not rules:
        return {make(start, wall_start, end, wall_end, subject, location)}
    occurrences = {}
    for rule in rules:
        for wall in server_rule(rule, wall_start):
            s = zone.to_utc(wall) if zone else wall.replace(tzinfo=UTC)
            e = zone.to_utc(wall + (wall_end - wall_start)) if zone else (wall + (wall_end - wall_start)).replace(tzinfo=UTC)
            key = wall.date() if all_day else s
            occurrences[key] = make(s, wall, e, wall + (wall_end - wall_start), subject, location)
    for holder, kind in [(c, "cancel") for c in request.findall(NS + "cancel")] + \
                        [(x, "except") for x in request.findall(NS + "except")]:
        x_inv, x_zones = component(holder)
        x_zones = {**zones, **x_zones}
        rid, rid_wall, _ = parse_date(x_inv.find(NS + "exceptId"), x_zones)
        key = rid_wall.date() if all_day else rid
        if key not in occurrences:
            problems.append(f"{name}: {kind} {x_inv.find(NS + 'exceptId').get('d')} is no occurrence of the rule")
            continue
        del occurrences[key]
        if kind == "except":
            xs, xs_wall, _ = parse_date(x_inv.find(NS + "s"), x_zones)
            xe, xe_wall, _ = parse_date(x_inv.find(NS + "e"), x_zones)
            occurrences[("x", key)] = make(xs, xs_wall, xe, xe_wall, x_inv.get("name", ""), x_inv.get("loc", ""))
    return set(occurrences.values())


# ------------------------------------------------------------------ tasks

STATUS = {0: "NEED", 1: "INPR", 2: "COMP", 3: "WAITING", 4: "DEFERRED"}


def check_task(item, request, problems):
    task = item["task"]
    name = item["subject"]
    inv, _ = component(request.find(NS + "default"))
    expect = {
        "name": name,
        "status": STATUS[task.get("status", 0)],
        "percentComplete": str(round(task.get("percentComplete", 0) * 100)),
    }
    for key, value in expect.items():
        if inv.get(key) != value:
            problems.append(f"task {name}: {key} {inv.get(key)!r}, expected {value!r}")
    for element, key in (("s", "start"), ("e", "due")):
        if key not in task:
            continue
        found = inv.find(NS + element)
        want = task[key][:10].replace("-", "")
        if found is None or found.get("d")[:8] != want:
            problems.append(f"task {name}: {element} {None if found is None else found.get('d')}, expected date {want}")
    organizer = inv.find(NS + "or")
    if organizer is None or organizer.get("a") != "me@example.org":
        problems.append(f"task {name}: owner {None if organizer is None else organizer.get('a')}")
    rule = inv.find(NS + "recur/" + NS + "add/" + NS + "rule")
    rec = task.get("recurrence")
    if bool(rule is not None) != bool(rec):
        problems.append(f"task {name}: recurrence {rule is not None}, expected {bool(rec)}")
    elif rec and "count" in rec:
        count = rule.find(NS + "count")
        if count is None or int(count.get("num")) != rec["count"]:
            problems.append(f"task {name}: count {None if count is None else count.get('num')}, expected {rec['count']}")


# ------------------------------------------------------- readpst's export

def ics_events(directory):
    """Each VEVENT of the vCalendar files in `directory`: {NAME: (params, value)}."""
    events = []
    for name in sorted(os.listdir(directory)):
        lines = []
        for raw in open(os.path.join(directory, name), encoding="utf-8", errors="replace").read().splitlines():
            if raw.startswith((" ", "\t")) and lines:
                lines[-1] += raw[1:]
            else:
                lines.append(raw)
        event = None
        for line in lines:
            if line == "BEGIN:VEVENT":
                event = {}
            elif line == "END:VEVENT":
                events.append(event)
                event = None
            elif event is not None and ":" in line:
                head, value = line.split(":", 1)
                key, *params = head.split(";")
                event.setdefault(key, (params, value))
    return events


def ics_text(value):
    return value.replace("\\n", "\n").replace("\\,", ",").replace("\\;", ";").replace("\\\\", "\\")


def ics_time(field, zone):
    """(instant, wall time in `zone`, all day) of a DTSTART or DTEND."""
    params, value = field
    if "VALUE=DATE" in params:
        wall = dt.datetime.strptime(value, "%Y%m%d")
        return wall.replace(tzinfo=zone).astimezone(UTC), wall, True
    instant = dt.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
    return instant, instant.astimezone(zone).replace(tzinfo=None), False


def ics_side(event, zone, changes):
    subject = ics_text(event.get("SUMMARY", ([], ""))[1])
    location = ics_text(event.get("LOCATION", ([], ""))[1])
    start, wall_start, all_day = ics_time(event["DTSTART"], zone)
    end, wall_end, _ = ics_time(event["DTEND"], zone)
    if "RRULE" not in event:
        return [occurrence(start, end, subject, location, all_day, zone)]
    rule = event["RRULE"][1]
    parts = dict(p.split("=", 1) for p in rule.split(";"))
    if "UNTIL" in parts and parts["UNTIL"].endswith("Z"):
        until = dt.datetime.strptime(parts["UNTIL"], "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
        parts["UNTIL"] = until.astimezone(zone).strftime("%Y%m%dT%H%M%S")
    elif "UNTIL" not in parts and "COUNT" not in parts:
        parts["UNTIL"] = WINDOW_END.strftime("%Y%m%dT%H%M%S")
    rule = ";".join(f"{k}={v}" for k, v in parts.items())
    excluded = set()
    if "EXDATE" in event:
        for text in event["EXDATE"][1].split(","):
            excluded.add(ics_time((event["EXDATE"][0], text), zone)[1])
    change = changes.get(subject, {})
    deleted = set(change.get("deleted", []))
    moved = change.get("moved", {})
    out = []
    for wall in rrule.rrulestr(rule, dtstart=wall_start):
        date = wall.date().isoformat()
        if wall in excluded or date in deleted:
            continue
        wall_e = wall + (wall_end - wall_start)
        if date in moved:
            wall = dt.datetime.fromisoformat(date + "T" + moved[date][0])
            wall_e = dt.datetime.fromisoformat(date + "T" + moved[date][1])
        s = wall.replace(tzinfo=zone).astimezone(UTC)
        e = wall_e.replace(tzinfo=zone).astimezone(UTC)
        out.append(occurrence(s, e, subject, location, all_day, zone))
    return out


def ics_main(ics_dir, zone_name, request_dir, changes_file=None):
    zone = ZoneInfo(zone_name)
    changes = json.load(open(changes_file)) if changes_file else {}
    expected = Counter()
    events = ics_events(ics_dir)
    for event in events:
        expected.update(ics_side(event, zone, changes))
    problems = []
    got = Counter()
    for name in sorted(os.listdir(request_dir)):
        if not name.endswith(".xml"):
            continue
        root = ET.parse(os.path.join(request_dir, name)).getroot()
        request = next(e for e in root.iter() if e.tag == NS + "SetAppointmentRequest")
        got.update(server_side(request, problems, name))
    for missing in sorted((expected - got).elements(), key=str):
        problems.append(f"missing on the server: {missing}")
    for extra in sorted((got - expected).elements(), key=str):
        problems.append(f"the server has more: {extra}")
    for p in problems:
        print(p)
    print(f"{len(events)} items, {sum(expected.values())} occurrences compared, {len(problems)} differences")
    sys.exit(1 if problems else 0)


def main():
    if sys.argv[1] == "--ics":
        ics_main(*sys.argv[2:])
    description = json.load(open(sys.argv[1]))
    items = {}
    for folder in description["folders"]:
        for item in folder["items"]:
            items[item["subject"]] = item
    requests = {}
    for name in sorted(os.listdir(sys.argv[2])):
        if not name.endswith(".xml"):
            continue
        root = ET.parse(os.path.join(sys.argv[2], name)).getroot()
        # The request element, inside its SOAP envelope.
        request = next(e for e in root.iter() if e.tag in (NS + "SetAppointmentRequest", NS + "SetTaskRequest"))
        inv, _ = component(request.find(NS + "default"))
        requests[inv.get("name")] = request
    problems = []
    if set(requests) != set(items):
        problems.append(f"items: requests for {sorted(requests)}, described {sorted(items)}")
    compared = 0
    for subject, item in sorted(items.items()):
        if subject not in requests:
            continue
        if "task" in item:
            check_task(item, requests[subject], problems)
            continue
        expected = pst_side(item)
        got = server_side(requests[subject], problems, subject)
        compared += len(expected)
        for missing in sorted(expected - got, key=str):
            problems.append(f"{subject}: missing on the server: {missing}")
        for extra in sorted(got - expected, key=str):
            problems.append(f"{subject}: the server has more: {extra}")
    for p in problems:
        print(p)
    print(f"{len(items)} items, {compared} occurrences compared, {len(problems)} differences")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
