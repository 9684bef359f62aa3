"""Describes MIME documents as Python's email package reads them.

Usage: email_structure.py FILE...  Prints, per file, one line per header of
interest and one line per part (path, content type, filename, decoded body
in hex) so that a test can compare the structure with what it built.
"""
import sys
from email import policy
from email.parser import BytesParser


def header_lines(msg, prefix, out):
    if msg['subject'] is not None:
        out.append(f"{prefix}subject={str(msg['subject'])}")
    for name in ('from', 'sender', 'to', 'cc', 'reply-to'):
        header = msg[name]
        if header is None:
            continue
        for addr in header.addresses:
            out.append(f"{prefix}{name}={addr.display_name}|{addr.addr_spec}")


def walk(part, path, out):
    ctype = part.get_content_type()
    line = f"part={path} type={ctype}"
    filename = part.get_filename()
    if filename is not None:
        line += f" filename={filename}"
    if part.is_multipart() and ctype != 'message/rfc822':
        out.append(line)
        for i, child in enumerate(part.iter_parts()):
            walk(child, f"{path}.{i}", out)
    elif ctype == 'message/rfc822':
        out.append(line)
        nested = part.get_payload()[0]
        header_lines(nested, f"{path}.m:", out)
        walk(nested, f"{path}.m", out)
    else:
        body = part.get_payload(decode=True) or b''
        if part.get_content_maintype() == 'text':
            body = body.replace(b'\r\n', b'\n')
        out.append(f"{line} body={body.hex()}")


def main():
    for name in sys.argv[1:]:
        with open(name, 'rb') as f:
            msg = BytesParser(policy=policy.default).parse(f)
        out = [f"file={name.rsplit('/', 1)[-1]}"]
        defects = [type(d).__name__ for d in msg.defects]
        for part in msg.walk():
            defects += [type(d).__name__ for d in part.defects]
        out.append(f"defects={','.join(defects)}")
        header_lines(msg, '', out)
        walk(msg, '0', out)
        print('\n'.join(out))


if __name__ == '__main__':
    main()
