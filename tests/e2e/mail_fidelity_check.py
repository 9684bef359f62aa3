"""Reads the mails the simulator stored for the mail-fidelity fixture with
Python's email package and checks what a mail client shows first: From and
Sender, Date, Message-ID, the received date the server filed, and where the
pictures and files went. Argument: a directory of ID.eml files and
state.json ({"ID": {"date": ms or null, "folder": "/Inbox"}}). Prints one
line per problem and exits 1 when there is any."""
import datetime
import email
import email.policy
import email.utils
import json
import os
import sys


def ms(iso):
    return int(datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).timestamp() * 1000)


# Subject prefix -> expectations. "from"/"sender": (name, address), None =
# no such field; "date": the Date header's time and, unless "received" says
# otherwise, the server's received date; "id": the Message-ID exactly, or
# "made" for one made up by the importer.
EXPECTED = {
    "S01": {"from": ("Ada Lovelace", "ada@example.org"), "sender": None},
    "S02": {"from": ("Ada Lovelace", "ada@example.org"), "sender": None},
    "S03": {"from": ("Bob Baker", "bob@example.org"), "sender": None},
    "S04": {"from": ("Bob Boss", "boss@example.org"), "sender": ("Alice Assistant", "alice@example.org")},
    "S05": {"from": ("Sam Sender", "sam@example.org"), "sender": None},
    "S06": {"from": ("Rita Rep", "rita@example.org"), "sender": None},
    "S07": {"from": None, "sender": None},
    "S08": {"from": ("Jane Doe", "jane.doe@example.org"), "sender": None},
    "S09": {"from": ("Nora Name", ""), "sender": None},
    "S10": {"from": ("Alice Assistant", "alice@example.org"), "sender": None},
    "S11": {"from": ("Carl Carter", "carl@example.org"), "sender": None},
    "S12": {"from": ("Dora Dean", "dora@example.org"), "sender": None},
    "D01": {"date": "2026-03-02T08:00:00Z", "received": "2026-03-02T08:00:30Z"},
    "D02": {"date": "2026-03-02T09:00:00Z"},
    "D03": {"date": "2026-03-02T10:00:00Z"},
    "D04": {"date": "2026-03-02T11:00:00Z"},
    "D05": {"date": "2026-03-02T12:00:00Z"},
    "D06": {"date": "2026-03-02T13:00:00Z"},
    "D07": {"date": "2026-03-07T08:00:00Z"},
    "M01": {"id": "<4B1C$7F2A$9D01$@local@example.org>"},
    "M02": {"id": "<plain.1@example.org>"},
    "M03": {"id": "<bare.2@example.org>"},
    "M04": {"id": "made"},
    "M05": {"id": "made"},
    "M06": {"id": "<stored.6@example.org>"},
    "I01": {"structure": "mixed[alternative[text/plain,related[text/html,image/png]],application/pdf]",
            "inline": ["image001.png"], "attached": ["report.pdf"]},
    "I02": {"structure": "related[text/html,image/gif]", "inline": ["logo.gif"], "attached": []},
    "I03": {"structure": "mixed[alternative[text/plain,text/html],image/png]", "inline": [], "attached": ["kept.png"]},
    "I04": {"structure": "mixed[text/plain,message/rfc822]", "inline": [], "attached": []},
    "Undeliverable: R01": {"date": "2026-03-05T08:00:00Z",
                           "text": ["did not reach", "R01 quarterly figures", "Nobody Here (nobody@example.org)",
                                    "The e-mail address could not be found."]},
    "Delivered: R02": {"date": "2026-03-05T09:00:00Z", "text": ["has been delivered", "R02 agenda"]},
    "Read: R03": {"date": "2026-03-05T10:00:00Z", "text": ["Your message was read."]},
    "Not read: R04": {"date": "2026-03-05T11:00:00Z", "text": ["deleted without being read"]},
    "C01": {"from": ("c@example.org", "c@example.org")},
    "C02": {"from": ("c@example.org", "c@example.org")},
    "C03": {"from": ("c@example.org", "c@example.org")},
    "Q01": {"text": ["Please come."]},
}
ABSENT = ["C04", "O01", "O02"]  # reported, not imported


def structure(part):
    if part.is_multipart() and part.get_content_type() != "message/rfc822":
        return "%s[%s]" % (part.get_content_subtype(), ",".join(structure(p) for p in part.get_payload()))
    return part.get_content_type()


def address(header):
    if header is None:
        return None
    groups = header.groups
    if len(groups) != 1:
        return ("<%d groups>" % len(groups), "")
    g = groups[0]
    if g.display_name is not None and not g.addresses:
        return (g.display_name, "")
    return (g.addresses[0].display_name, g.addresses[0].addr_spec)


def text_of(msg):
    for part in msg.walk():
        if part.get_content_type() == "text/plain" and part.get_content_disposition() != "attachment":
            return part.get_content()
    return ""


def check(subject, msg, stored, want, bad):
    for part in msg.walk():
        for d in part.defects:
            bad("defect %s" % type(d).__name__)
        if not part.is_multipart() and not part.get_content_type().startswith("text/"):
            if part.get_param("charset") is not None:
                bad("charset on %s" % part.get_content_type())
    if msg["date"] is None:
        bad("no Date header")
    if msg["message-id"] is None:
        bad("no Message-ID")
    if "from" in want:
        if address(msg["from"]) != want["from"]:
            bad("from %r != %r" % (address(msg["from"]), want["from"]))
    if "sender" in want:
        if address(msg["sender"]) != want["sender"]:
            bad("sender %r != %r" % (address(msg["sender"]), want["sender"]))
    if "date" in want:
        got = msg["date"].datetime
        got = got if got.tzinfo else got.replace(tzinfo=datetime.timezone.utc)
        if int(got.timestamp() * 1000) != ms(want["date"]):
            bad("date %s != %s" % (got.isoformat(), want["date"]))
        received = ms(want.get("received", want["date"]))
        if stored.get("date") != received:
            bad("received %r != %r" % (stored.get("date"), received))
    if stored.get("date") is not None and stored["date"] < 0:
        bad("received date before 1970: %r" % stored["date"])
    if "id" in want:
        # The raw header: Python's parser cuts an Outlook ID with two "@".
        got = next((v.strip() for k, v in msg.raw_items() if k.lower() == "message-id"), "")
        if want["id"] == "made":
            if not (got.startswith("<") and got.endswith("@pst-import.invalid>")):
                bad("message-id %r is not a made-up one" % got)
        elif got != want["id"]:
            bad("message-id %r != %r" % (got, want["id"]))
    if "structure" in want and structure(msg) != want["structure"]:
        bad("structure %s != %s" % (structure(msg), want["structure"]))
    if "inline" in want:
        inline = [p.get_filename() for p in msg.walk() if p.get_content_disposition() == "inline"]
        attached = [p.get_filename() for p in msg.walk()
                    if p.get_content_disposition() == "attachment" and p.get_content_type() != "message/rfc822"]
        if inline != want["inline"]:
            bad("inline parts %r != %r" % (inline, want["inline"]))
        if attached != want["attached"]:
            bad("attached parts %r != %r" % (attached, want["attached"]))
        for p in msg.walk():
            if p.get_content_disposition() == "inline" and p.get_content_maintype() == "image":
                cid = (p["content-id"] or "").strip("<> ")
                html = next(h for h in msg.walk() if h.get_content_type() == "text/html").get_content()
                if cid.lower() not in html.lower().replace("%40", "@"):
                    bad("inline %s not referenced by the HTML" % p.get_filename())
    for fragment in want.get("text", []):
        if fragment not in text_of(msg):
            bad("text lacks %r" % fragment)


def main(directory):
    problems = []
    with open(os.path.join(directory, "state.json"), encoding="utf-8") as f:
        state = json.load(f)
    seen = set()
    for entry in sorted(os.listdir(directory)):
        if not entry.endswith(".eml"):
            continue
        with open(os.path.join(directory, entry), "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        subject = str(msg["subject"] or "")
        key = next((k for k in EXPECTED if subject.startswith(k)), None)
        if key is None:
            if any(subject.startswith(k) for k in ABSENT):
                problems.append("%s: arrived but must be reported instead" % subject)
            continue
        seen.add(key)
        check(subject, msg, state[entry[:-4]], EXPECTED[key],
              lambda text, s=subject: problems.append("%s: %s" % (s, text)))
    for key in sorted(set(EXPECTED) - seen):
        problems.append("%s: did not arrive" % key)
    for p in problems:
        print(p)
    print("%d mails checked, %d problems" % (len(seen), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
