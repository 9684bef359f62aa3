#!/usr/bin/env python3
"""Lists the product's function definitions longer than a limit, longest first.

A brace matcher rather than a C++ parser: comments, string, character and raw string
literals and preprocessor lines are blanked first, so braces inside them do not count.
Then each brace opened at namespace or class scope is classified by the text before it:
`namespace`/`extern "C"` and class heads are entered; a head that ends in a parameter
list (optionally followed by qualifiers, a trailing return type or a constructor's
initializer list) opens a function body, whose lambdas and local classes belong to it;
anything else (tables, enums, initializers) is skipped whole. A function's length runs
from the line of its name to the line of its closing brace, as an editor shows it.

Usage: long-functions.py [--max N] [--top K] [--all] [DIR...]
Exits 1 when a function is longer than --max (default 80); --top lists the K longest
whatever their length (for a before/after comparison) and never fails.
"""
import argparse
import signal
import os
import re
import sys

PRODUCT_DIRS = ["app", "calendar", "core", "import", "mime", "platform", "rpc", "store", "wizard"]
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")

IDENT = re.compile(r"[A-Za-z_]\w*")
QUALIFIERS = re.compile(
    r"^(?:\s|const\b|volatile\b|mutable\b|override\b|final\b|noexcept\b(?:\s*\([^()]*\))?|&&|&|"
    r"->\s*[\w:<>,\s\*&]+?(?=\s*$|\s*(?:override|final)\b)|try\b)*$"
)


def blank(text):
    """Replaces comments, literals and preprocessor lines with spaces, keeping newlines."""
    out = list(text)
    i, n = 0, len(text)

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    def quoted_end(start):  # one past the quote closing the literal opened at `start`
        j = start + 1
        while j < n and text[j] != text[start]:
            j += 2 if text[j] == "\\" else 1
        return j + 1

    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n:  # a directive continues over backslash-newlines and block comments
                if text.startswith("/*", j):
                    k = text.find("*/", j + 2)
                    j = n if k < 0 else k + 2
                    continue
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 2
                    continue
                if text[j] == "\n":
                    break
                j += 1
            wipe(i, j)
            i = j
            continue
        line_start = False
        if c == "\n":
            line_start = True
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == '"':
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i - 1 : i + 20]) if i > 0 and text[i - 1] == "R" else None
            if m and (i < 2 or not (text[i - 2].isalnum() or text[i - 2] == "_") or text[i - 2] in "uU8L"):
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = quoted_end(i)
            wipe(i, j)
            i = j
        elif c == "'":
            k = i - 1
            while k >= 0 and (text[k].isalnum() or text[k] in "_'"):
                k -= 1
            if k + 1 < i and text[k + 1].isdigit():  # digit separator as in 0xFFFF'FFFF
                i += 1
                continue
            j = quoted_end(i)
            wipe(i, j)
            i = j
        else:
            i += 1
    return "".join(out)


def match_close(s, i, open_c, close_c):
    depth = 0
    n = len(s)
    while i < n:
        if s[i] == open_c:
            depth += 1
        elif s[i] == close_c:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return n - 1


def top_level_parens(head):
    """(start, end) of the parenthesised groups of `head` that are not nested in (), <> or []."""
    groups, depth, start = [], 0, 0
    for k, ch in enumerate(head):
        if ch == "(":
            if depth == 0:
                start = k
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                groups.append((start, k))
    return groups


def function_name(head, open_paren):
    before = head[:open_paren].rstrip()
    m = re.search(r"(operator\s*(?:\(\s*\)|[^\w\s(]+|\w[\w\s:<>]*)|~?[A-Za-z_]\w*)\s*(<[^;{}()]*>)?\s*$", before)
    if m and m.group(1):
        name_end = m.start(1)
        q = re.search(r"((?:[A-Za-z_]\w*(?:<[^;{}()]*>)?::)*)$", before[:name_end])
        return (q.group(1) if q else "") + re.sub(r"\s+", "", m.group(1)), name_end
    m = re.search(r"([A-Za-z_]\w*)\s*=\s*\[", before)  # a lambda given a name at namespace scope
    if m:
        return m.group(1), m.start(1)
    return "(lambda)", len(before)


def classify(head):
    """'scope', 'function' (with name offset) or 'skip' for the text before a brace."""
    access = r"^(?:\s*(?:public|private|protected|signals|Q_SIGNALS)(?:\s+slots)?\s*:)+"
    h = re.sub(access, "", head).strip()
    # the "C" of `extern "C"` was blanked with the other literals
    if re.match(r"^(?:inline\s+)?namespace\b", h) or re.match(r"^extern\s*$", h):
        return ("scope", None)
    bare = re.sub(r"^template\s*<.*?>\s*", "", h, flags=re.S)
    if re.match(r"^(?:\w+\s+)*(?:class|struct|union)\b", bare) and "(" not in bare.split(":")[0]:
        return ("scope", None)
    if re.match(r"^(?:\w+\s+)*enum\b", bare):
        return ("skip", None)
    groups = top_level_parens(h)
    if not groups:
        return ("skip", None)
    for start, end in groups:
        rest = h[end + 1 :]
        if rest.lstrip().startswith(":") and not rest.lstrip().startswith("::"):
            return ("function-init", start)
        if QUALIFIERS.match(rest):  # also `auto f = [](...) {`, a lambda named at namespace scope
            return ("function", start)
    return ("skip", None)


def scan(path, text):
    s = blank(text)
    results = []
    line_of = [0] * (len(s) + 1)
    ln = 1
    for k, ch in enumerate(s):
        line_of[k] = ln
        if ch == "\n":
            ln += 1
    line_of[len(s)] = ln

    def walk(i, end):
        head_start = i
        while i < end:
            ch = s[i]
            if ch in ";}":
                head_start = i + 1
            elif ch == "(":
                i = match_close(s, i, "(", ")")
            elif ch == "{":
                head = s[head_start:i]
                kind, at = classify(head)
                close = match_close(s, i, "{", "}")
                if kind == "scope":
                    walk(i + 1, close)
                elif kind in ("function", "function-init"):
                    body_open = i
                    if kind == "function-init":
                        # braces of member initializers follow a name or a template argument list
                        k = i
                        while True:
                            prev = s[head_start:k].rstrip()
                            if prev and (prev[-1].isalnum() or prev[-1] in "_>"):
                                k = match_close(s, k, "{", "}") + 1
                                while k < end and s[k] != "{":
                                    if s[k] == "(":
                                        k = match_close(s, k, "(", ")")
                                    k += 1
                                if k >= end:
                                    break
                                continue
                            break
                        body_open = k
                        close = match_close(s, body_open, "{", "}")
                    stripped = s[head_start:body_open]
                    lead = len(stripped) - len(stripped.lstrip())
                    head_text = stripped.lstrip()
                    groups = top_level_parens(head_text)
                    paren = groups[0][0] if groups else len(head_text)
                    # the parameter list is the first group after any `operator()`
                    m = re.search(r"operator\s*\(\s*\)", head_text)
                    if m:
                        later = [g for g in groups if g[0] >= m.end()]
                        paren = later[0][0] if later else paren
                    name, name_off = function_name(head_text, paren)
                    first = line_of[head_start + lead + name_off]
                    last = line_of[close]
                    results.append((last - first + 1, name, path, first))
                i = close
                head_start = i + 1
            i += 1

    walk(0, len(s))
    return results


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a listing piped into head ends quietly
    ap = argparse.ArgumentParser()
    ap.add_argument("--max", type=int, default=80)
    ap.add_argument("--top", type=int, default=0)
    ap.add_argument("--all", action="store_true", help="list every function, not only long ones")
    ap.add_argument("dirs", nargs="*")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    dirs = args.dirs or [os.path.join(root, d) for d in PRODUCT_DIRS]
    found = []
    for d in dirs:
        if os.path.isfile(d):
            paths = [d]
        else:
            paths = []
            for base, subdirs, files in os.walk(d):
                subdirs[:] = sorted(x for x in subdirs if not x.startswith("build"))
                paths += [os.path.join(base, f) for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
        for p in paths:
            with open(p, encoding="utf-8", errors="replace") as f:
                found += scan(os.path.relpath(p, root), f.read())
    found.sort(key=lambda r: (-r[0], r[2], r[3]))
    if args.top or args.all:
        for length, name, path, line in found[: None if args.all else args.top]:
            print(f"{length:4d}  {path}:{line}  {name}")
        return 0
    long_ones = [r for r in found if r[0] > args.max]
    for length, name, path, line in long_ones:
        print(f"{length:4d}  {path}:{line}  {name}")
    if long_ones:
        print(f"{len(long_ones)} function(s) longer than {args.max} lines; split them into named steps.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
