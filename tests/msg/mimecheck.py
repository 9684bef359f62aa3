"""Summarises MIME messages (as msgconvert writes it) for comparison with the
source item: subject, addresses, text and HTML bodies, attachments by file
name with size and CRC-32, and attached messages (message/rfc822) the same
way, recursively."""
import email
import email.header
import email.policy
import email.utils
import json
import sys
import zlib


def filename(part):
    """The RFC 2231 file name (filename*) when given: msgconvert adds an ASCII
    approximation as plain filename beside it."""
    for key, value in part.get_params(header="content-disposition") or []:
        if key == "filename" and isinstance(value, tuple):
            return email.utils.collapse_rfc2231_value(value)
    return part.get_filename()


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


def text_of(part, wide):
    data = part.get_payload(decode=True)
    if wide:
        # Perl prints the whole message as UTF-8 once any header holds a
        # character beyond Latin-1, so msgconvert's 8-bit body octets arrive
        # encoded twice; undo the outer layer.
        try:
            data = data.decode("utf-8").encode("latin-1")
        except UnicodeError:
            pass
    return data.decode(part.get_content_charset() or "utf-8", "replace")


def summarise(msg, wide):
    out = {"subject": header(msg, "Subject"), "from": header(msg, "From"),
           "to": header(msg, "To"), "cc": header(msg, "Cc"),
           "text": None, "html": None, "attachments": [], "messages": []}
    parts = [msg] if not msg.is_multipart() else list(msg.get_payload())
    while parts:
        part = parts.pop(0)
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            inner = part.get_payload()[0] if isinstance(part.get_payload(), list) else part.get_payload()
            out["messages"].append(summarise(inner, wide))
        elif part.is_multipart():
            parts = list(part.get_payload()) + parts
        elif part.get_filename():
            data = part.get_payload(decode=True) or b""
            out["attachments"].append({"name": filename(part), "size": len(data),
                                       "crc": zlib.crc32(data) & 0xFFFFFFFF})
        elif ctype == "text/plain" and out["text"] is None:
            out["text"] = text_of(part, wide)
        elif ctype == "text/html" and out["html"] is None:
            out["html"] = text_of(part, wide)
    return out


# One JSON line per file named on the command line.
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        raw = f.read()
    try:
        wide = max(raw.decode("utf-8"), default="\0") > "\xff"
    except UnicodeDecodeError:
        wide = False
    message = email.message_from_string(raw.decode("latin-1"), policy=email.policy.compat32)
    print(json.dumps(summarise(message, wide)))
