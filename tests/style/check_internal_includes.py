#!/usr/bin/env python3
"""Fails when a layer's internals are reachable from outside the layer.

A header under `<layer>/.../internal/` (a lexer, string helper or on-disk
reader behind the layer's front door) may be included only by the layer's own
files and by its tests and benchmarks (tests/<name>/, bench/<name>/, where
<name> is the layer's last path component: platform/pst -> tests/pst). The
layer's own public headers must not include them either, or every user would
get them through the front door.

Usage: check_internal_includes.py [ROOT]   (default: the source tree)
Prints one line per offending include; exit status 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Directories whose children are layers of their own.
NESTED = ("platform", "tools", "tests", "bench")
SKIPPED = (".git", "build")


def layer_of(path):
    parts = path.split("/")
    if parts[0] in NESTED and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def allowed(including, owner_layer):
    layer = layer_of(including)
    if layer == owner_layer:
        # Its public headers stay free of internals.
        return "/internal/" in including or not including.endswith(".h")
    name = owner_layer.split("/")[-1]
    return layer in ("tests/" + name, "bench/" + name)


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(SKIPPED)]
        for f in files:
            if f.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(top, f), root).replace(os.sep, "/")


def violations(root):
    found = []
    for path in sorted(sources(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if "/internal/" not in included:
                continue
            owner = layer_of(included)
            if not allowed(path, owner):
                found.append(f"{path}: includes {included}, an internal of {owner}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = violations(os.path.abspath(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
