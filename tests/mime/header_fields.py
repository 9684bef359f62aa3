"""Lists the header fields of stored header blocks as Python's email package reads them.

Usage: header_fields.py FILE...  Per file: "file=NAME", then per field
"field=NAME<TAB>VALUE" (value unfolded), per Date field "date=UNIXTIME"
and per mailbox of From/To/Cc "addr=FIELD<TAB>DISPLAY NAME<TAB>ADDRESS".
"""
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesHeaderParser
from email.utils import getaddresses, mktime_tz, parsedate_tz


def main():
    for name in sys.argv[1:]:
        with open(name, 'rb') as f:
            msg = BytesHeaderParser(policy=policy.compat32).parse(f)
        print(f"file={name.rsplit('/', 1)[-1]}")
        for field, value in msg.raw_items():
            value = str(value).replace('\r\n', '').replace('\n', '')
            print(f"field={field}\t{value}")
            if field.lower() == 'date':
                parsed = parsedate_tz(value)
                if parsed is not None:
                    print(f"date={mktime_tz(parsed)}")
            if field.lower() in ('from', 'to', 'cc'):
                for display, addr in getaddresses([value]):
                    display = str(make_header(decode_header(display)))
                    print(f"addr={field.lower()}\t{display}\t{addr}")


if __name__ == '__main__':
    main()
