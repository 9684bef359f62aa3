"""Summarises MIME messages (as msgconvert writes it) for comparison with the
source item: subject, addresses, text and HTML bodies, attachments by file
name with size and CRC-32, and attached messages (message/rfc822) the same
way, recursively."""
import email
import email.header
import email.policy
import json
import sys
import zlib


def header(msg, name):
    raw = msg.get(name)
    if raw is None:
        return ""
    # msgconvert writes non-ASCII header text as raw 8-bit bytes: Latin-1
    # for what Latin-1 holds, UTF-8 beyond.
    data = str(raw).encode("latin-1")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    # Headers copied from the item's transport headers keep their encoded words.
    if "=?" in text:
        text = str(email.header.make_header(email.header.decode_header(text)))
    return " ".join(text.split())


def summarise(msg):
    out = {"subject": header(msg, "Subject"), "from": header(msg, "From"),
           "to": header(msg, "To"), "cc": header(msg, "Cc"),
           "text": None, "html": None, "attachments": [], "messages": []}
    parts = [msg] if not msg.is_multipart() else list(msg.get_payload())
    while parts:
        part = parts.pop(0)
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            inner = part.get_payload()[0] if isinstance(part.get_payload(), list) else part.get_payload()
            out["messages"].append(summarise(inner))
        elif part.is_multipart():
            parts = list(part.get_payload()) + parts
        elif part.get_filename():
            data = part.get_payload(decode=True) or b""
            out["attachments"].append({"name": part.get_filename(), "size": len(data),
                                       "crc": zlib.crc32(data) & 0xFFFFFFFF})
        elif ctype == "text/plain" and out["text"] is None:
            out["text"] = part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8", "replace")
        elif ctype == "text/html" and out["html"] is None:
            out["html"] = part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8", "replace")
    return out


# One JSON line per file named on the command line.
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        message = email.message_from_string(f.read().decode("latin-1"), policy=email.policy.compat32)
    print(json.dumps(summarise(message)))
