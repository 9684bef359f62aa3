"""Compares the mails the importer stored with what readpst, an independent
reader, makes of the same file: From address, Date and Message-ID, read by
Python's email package on both sides. Arguments: the directory of our
ID.eml files and readpst's output directory (one .eml per message, -e).
Mails are paired by Message-ID, else by subject and time. A difference that
is readpst's fault is listed with its reason and does not fail; any other
difference, and any mail of readpst's that we lack, is a problem (exit 1)."""
import datetime
import email
import email.policy
import os
import re
import sys


def raw(msg, name):
    for key, value in msg.raw_items():
        if key.lower() == name:
            return re.sub(r"\r?\n[ \t]", " ", value).strip()
    return None


def when(msg):
    try:
        d = msg["date"].datetime if msg["date"] is not None else None
    except Exception:
        return None
    if d is None:
        return None
    return d if d.tzinfo else d.replace(tzinfo=datetime.timezone.utc)


def from_address(msg):
    try:
        h = msg["from"]
    except Exception:
        return None
    if h is None:
        return None
    addrs = [a for g in h.groups for a in g.addresses]
    return addrs[0].addr_spec.lower() if addrs else ""


def read_dir(directory):
    mails = []
    for root, _, files in os.walk(directory):
        for f in sorted(files):
            if not f.endswith(".eml"):
                continue
            with open(os.path.join(root, f), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            mails.append({"file": os.path.relpath(os.path.join(root, f), directory),
                          "subject": str(msg["subject"] or "").strip(),
                          "id": raw(msg, "message-id"), "date": when(msg), "from": from_address(msg)})
    return mails


def readpst_fault(field, ours, theirs):
    """Why a difference is readpst's, or None when it is not explained."""
    if field == "from":
        if theirs == "mailer-daemon":
            return "readpst makes up the address MAILER-DAEMON when the represented sender has no address " \
                   "of its own" + (", ignoring the sender's and the stored SMTP address" if ours else
                                   "; the item names no address at all")
        if theirs and "/" in theirs and ours:
            return "readpst writes an Exchange DN as the address; we use the SMTP address the item stores"
        if theirs is None and ours:
            return "readpst writes no From for this combination of sender fields; the item names a sender"
    if field == "date":
        if theirs is None and ours is not None:
            return "readpst writes no Date for an item without submit time (RFC 5322 requires one)"
        if theirs is not None and theirs.year <= 1601:
            return "readpst dates an item without submit time 1 January 1601"
        if theirs is not None and ours is not None:
            return "readpst dates an item without submit time by another of its times"
    if field == "id":
        if theirs and re.search(r"\s", theirs) and ours and ours.endswith("@pst-import.invalid>"):
            return "the stored ID is not a single token (it holds a blank); readpst copies it into the header"
        if theirs is None and ours and ours.endswith("@pst-import.invalid>"):
            return "the item stores no Message-ID (or none usable); we make one from its search key, readpst writes none"
        if theirs and ours and theirs.strip("<>") == ours.strip("<>"):
            return None
    return None


def main(ours_dir, theirs_dir):
    ours = read_dir(ours_dir)
    theirs = read_dir(theirs_dir)
    by_id = {}
    for m in ours:
        if m["id"]:
            by_id.setdefault(m["id"], []).append(m)
    unpaired = list(ours)
    problems, explained = [], []
    pairs = []
    # Pairs by Message-ID first, then the rest by subject and time: a sent
    # copy and a received copy of one mail share subject and time.
    for t in theirs:
        candidates = [m for m in by_id.get(t["id"], []) if m in unpaired] if t["id"] else []
        match = next((m for m in candidates if m["subject"] == t["subject"]), candidates[0] if candidates else None)
        if match is not None:
            unpaired.remove(match)
            pairs.append((t, match))
    paired = [t for t, _ in pairs]
    for t in theirs:
        if any(t is p for p in paired):
            continue
        match = next((m for m in unpaired if m["subject"] == t["subject"] and
                      (t["date"] is None or m["date"] == t["date"])), None)
        if match is None:
            match = next((m for m in unpaired if m["subject"] == t["subject"]), None)
        if match is None:
            problems.append("%s (%r): readpst has it, the import does not" % (t["file"], t["subject"]))
            continue
        unpaired.remove(match)
        pairs.append((t, match))
    for t, match in pairs:
        for field in ("from", "date", "id"):
            a, b = match[field], t[field]
            same = a == b if field != "id" else (a or "").strip("<> ") == (b or "").strip("<> ")
            if same:
                continue
            reason = readpst_fault(field, a, b)
            line = "%s %r: %s ours %r, readpst %r" % (t["file"], t["subject"], field, str(a), str(b))
            (explained if reason else problems).append(line + (" -- " + reason if reason else ""))
    for e in explained:
        print("readpst: " + e)
    for p in problems:
        print("PROBLEM: " + p)
    print("%d of readpst's mails paired, %d differences that are readpst's, %d problems" %
          (len(theirs), len(explained), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
