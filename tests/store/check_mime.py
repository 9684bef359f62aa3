"""Reads every N.eml of a directory with Python's email package and compares
it with N.json, what the store holds for that item. Prints one line per
problem and exits 1 when there is any."""
import datetime
import email
import email.policy
import json
import os
import re
import sys

STATS = {"messages": 0, "plain": 0, "html": 0, "attachments": 0, "embedded": 0}
BOMS = [b"\x00\x00\xfe\xff", b"\xff\xfe\x00\x00", b"\xfe\xff", b"\xff\xfe", b"\xef\xbb\xbf"]


def utc(when):
    """A "-0000" date (UTC, zone not said) parses without a zone."""
    return when if when.tzinfo else when.replace(tzinfo=datetime.timezone.utc)


def norm(text):
    return re.sub(r"\s+", " ", text or "").strip()


def norm_body(text):
    return "\n".join(line.rstrip() for line in text.replace("\r\n", "\n").split("\n")).strip()


def raw_header(msg, name):
    for key, value in msg.raw_items():
        if key.lower() == name:
            return re.sub(r"\r?\n[ \t]", " ", value).strip()
    return None


def single_token_id(value):
    return value is not None and re.fullmatch(r"<[\x21-\x3b\x3d\x3f-\x7e]+>", value) is not None


def defects(msg):
    found = []
    for part in msg.walk():
        found += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            # Outlook writes Message-IDs with two "@" ("<x$y$@local@domain>");
            # Python's strict msg-id grammar objects, but the ID is kept as it
            # stands on purpose: threading and duplicate detection need it.
            if name.lower() == "message-id" and single_token_id(raw_header(part, "message-id")):
                continue
            found += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", [])]
    return found


def addresses(header):
    out = []
    if header is None:
        return out
    for group in header.groups:
        if group.display_name is not None and not group.addresses:
            out.append((norm(group.display_name), ""))
        for a in group.addresses:
            out.append((norm(a.display_name), a.addr_spec if a.username or a.domain else ""))
    return out


def text_part(msg, subtype):
    """The first text part of that subtype outside attachments and nested messages."""
    stack = [msg]
    while stack:
        part = stack.pop(0)
        if part.get_content_maintype() == "multipart":
            stack = list(part.get_payload()) + stack
            continue
        if part.get_content_type() == "text/" + subtype and part.get_content_disposition() != "attachment":
            return part
        if part is not msg and part.get_content_disposition() == "attachment":
            continue
    return None


def attachment_parts(msg):
    """The attachments after the text container of a multipart/mixed, and the
    pictures after the HTML of a multipart/related (outside nested messages)."""
    parts = msg.get_payload()[1:] if msg.is_multipart() and msg.get_content_subtype() == "mixed" else []
    stack = [msg]
    while stack:
        part = stack.pop(0)
        if part.get_content_type() == "message/rfc822" or not part.is_multipart():
            continue
        if part.get_content_subtype() == "related":
            parts = part.get_payload()[1:] + parts
        stack = list(part.get_payload()) + stack
    return parts


def in_store_order(parts, exp):
    """Pictures shown in the HTML come first in the document; the store lists
    them among the other attachments. Pair each stored attachment with the
    first part of its kind and name still free."""
    free = list(parts)
    ordered = []
    for a in exp:
        def fits(p):
            if "embedded" in a:
                return p.get_content_type() == "message/rfc822"
            return p.get_content_type() != "message/rfc822" and (
                not a["name"] or norm(p.get_filename() or "") == norm(a["name"]))
        match = next((p for p in free if fits(p)), free[0])
        free.remove(match)
        ordered.append(match)
    return ordered


def check(name, msg, want, problems):
    def bad(text):
        problems.append("%s: %s" % (name, text))

    for d in defects(msg):
        bad("defect " + d)
    subject = msg["subject"]
    if want["subject"]:
        if str(subject or "") != want["subject"]:
            bad("subject %r != %r" % (str(subject), want["subject"]))
    elif subject is not None:
        bad("unexpected subject %r" % str(subject))
    if want.get("from") is not None:
        got = addresses(msg["from"])
        exp = (norm(want["from"][0]), want["from"][1])
        if len(got) != 1 or (exp[0] and got[0][0] != exp[0]) or (exp[1] is not None and got[0][1] != exp[1]):
            bad("from %r != %r" % (got, exp))
    if want.get("sender") is not None:
        got = addresses(msg["sender"]) if msg["sender"] is not None else []
        if got != [(norm(want["sender"][0]), want["sender"][1])]:
            bad("sender %r != %r" % (got, want["sender"]))
    elif "sender" in want and msg["sender"] is not None:
        bad("unexpected sender %r" % str(msg["sender"]))
    if "date" in want:
        date = msg["date"]
        if want["date"] is None:
            pass
        elif date is None or date.datetime is None:
            bad("no Date, expected %d" % want["date"])
        elif int(utc(date.datetime).timestamp()) != want["date"]:
            bad("date %s != %d" % (date.datetime.isoformat(), want["date"]))
    if "message_id" in want and "/attachment" not in name:
        # Every mail has one: the stored ID when it is a single <...> token,
        # else one the importer made. (Forwarded messages keep what they have.)
        stored = (want["message_id"] or "").strip()
        got = raw_header(msg, "message-id")
        exp = stored if stored.startswith("<") else "<%s>" % stored
        if got is None:
            bad("no Message-ID")
        elif stored and single_token_id(exp) and got != exp:
            bad("message-id %r != %r" % (got, exp))
    for field in ("to", "cc", "bcc"):
        got = addresses(msg[field])
        exp = [(norm(n), a) for n, a in want[field]]
        ok = len(got) == len(exp) and all(
            (not en or gn == en or gn == norm(en.split("<")[0])) and (ea is None or ga == ea)
            for (gn, ga), (en, ea) in zip(got, exp))
        if not ok:
            bad("%s %r != %r" % (field, got, exp))
    STATS["messages"] += 1
    if want["plain"] is not None:
        STATS["plain"] += 1
        part = text_part(msg, "plain")
        if part is None:
            bad("no text/plain part")
        elif norm_body(part.get_content()) != norm_body(want["plain"]):
            bad("plain body differs (%d vs %d chars)" % (len(part.get_content()), len(want["plain"])))
    if want["html"] is not None:
        STATS["html"] += 1
        part = text_part(msg, "html")
        if part is None:
            bad("no text/html part")
        elif part.get_payload(decode=True).replace(b"\r\n", b"\n") != bytes.fromhex(want["html"]).replace(b"\r\n", b"\n"):
            bad("html body differs")
    parts = attachment_parts(msg)
    exp = want["attachments"]
    if MODE == "text":
        # Embedded messages only; file attachments are the other mode's.
        parts = [p for p in parts if p.get_content_type() == "message/rfc822"]
        exp = [a for a in exp if "embedded" in a]
    if len(parts) != len(exp):
        bad("%d attachment parts, store has %d" % (len(parts), len(exp)))
        return
    parts = in_store_order(parts, exp)
    for i, (part, a) in enumerate(zip(parts, exp)):
        if "embedded" in a:
            if part.get_content_type() != "message/rfc822":
                bad("attachment %d is %s, not a message" % (i, part.get_content_type()))
                continue
            STATS["embedded"] += 1
            inner = part.get_payload()[0]
            check("%s/attachment %d" % (name, i), inner, a["embedded"], problems)
            continue
        STATS["attachments"] += 1
        data = part.get_payload(decode=True) or b""
        stored = bytes.fromhex(a["bytes"])
        if part.get("content-transfer-encoding", "").lower() != "base64":
            # Line ends of a text transfer encoding are canonical CR LF.
            data, stored = data.replace(b"\r\n", b"\n"), stored.replace(b"\r\n", b"\n")
        if a.get("macbinary"):
            ok = data == stored[128:]
        else:
            ok = data == stored or any(stored.startswith(b) and stored[len(b):] == data for b in BOMS)
        if not ok:
            bad("attachment %d bytes differ (%d vs %d)" % (i, len(data), len(stored)))
        if a["name"] and norm(part.get_filename() or "") != norm(a["name"]):
            bad("attachment %d name %r != %r" % (i, part.get_filename(), a["name"]))


MODE = "all"


def main(directory):
    problems = []
    count = 0
    for entry in sorted(os.listdir(directory)):
        if not entry.endswith(".eml"):
            continue
        count += 1
        with open(os.path.join(directory, entry), "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        with open(os.path.join(directory, entry[:-4] + ".json"), encoding="utf-8") as f:
            want = json.load(f)
        try:
            check(entry, msg, want, problems)
        except Exception as e:  # a reader failure is a problem of the document
            problems.append("%s: exception %r" % (entry, e))
    for p in problems:
        print(p)
    print("%d documents, %d problems; checked %s" % (count, len(problems), STATS))
    return 1 if problems else 0


if __name__ == "__main__":
    # Modes: "all"; "text" (everything but file attachments).
    if len(sys.argv) > 2:
        MODE = sys.argv[2]
    sys.exit(main(sys.argv[1]))
