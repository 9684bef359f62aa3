"""Lists a compound file with olefile, as an independent reader of what the
writer produced: every storage and stream (path, type, size, CRC-32 of the
bytes), the root CLSID, and whether each storage's sibling tree is a valid
red-black binary search tree in compound-file name order."""
import json
import sys
import zlib

import olefile

RED, BLACK = 0, 1  # directory entry colours


def upper(c):
    o = ord(c)
    if 0x61 <= o <= 0x7A or (0xE0 <= o <= 0xFE and o != 0xF7):
        return o - 0x20
    return o


def key(name):
    return (len(name.encode("utf-16-le")), [upper(c) for c in name])


def check_tree(ole, storage, problems):
    entries = ole.direntries

    def walk(sid):
        """Returns (black height, in-order names)."""
        if sid == olefile.NOSTREAM:
            return 1, []
        e = entries[sid]
        lh, ln = walk(e.sid_left)
        rh, rn = walk(e.sid_right)
        if lh != rh:
            problems.append("black heights differ under " + e.name)
        if e.color == RED:
            for child in (e.sid_left, e.sid_right):
                if child != olefile.NOSTREAM and entries[child].color == RED:
                    problems.append("red node under red node " + e.name)
        return lh + (1 if e.color == BLACK else 0), ln + [e.name] + rn

    root = storage.sid_child
    if root == olefile.NOSTREAM:
        return
    if entries[root].color != BLACK:
        problems.append("red tree root under " + storage.name)
    _, names = walk(root)
    keys = [key(n) for n in names]
    if keys != sorted(keys) or len(set(map(str, keys))) != len(keys):
        problems.append("siblings out of order under " + storage.name)


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    out = {"root_clsid": ole.root.clsid, "entries": {}, "problems": []}
    for path in ole.listdir(streams=True, storages=True):
        name = "/".join(path)
        kind = ole.get_type(path)
        if kind == olefile.STGTY_STREAM:
            data = ole.openstream(path).read()
            out["entries"][name] = {"type": "stream", "size": len(data),
                                    "crc": zlib.crc32(data) & 0xFFFFFFFF}
            if ole.get_size(path) != len(data):
                out["problems"].append("size mismatch " + name)
        else:
            out["entries"][name] = {"type": "storage", "clsid": ole.getclsid(path)}
    for e in ole.direntries:
        if e is not None and e.entry_type in (olefile.STGTY_STORAGE, olefile.STGTY_ROOT):
            check_tree(ole, e, out["problems"])
    print(json.dumps(out))


main()
