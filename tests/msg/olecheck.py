"""Lists compound files with olefile, as an independent reader of what the
writer produced: every storage and stream (path, type, size, CRC-32 of the
bytes), the root CLSID, and whether each storage's sibling tree is a valid
red-black binary search tree in compound-file name order."""
import json
import struct
import sys
import uuid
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


def check_msg_layout(ole, problems, properties):
    """Checks every property stream of a .msg against the streams and
    storages beside it: header counts, and a value stream (or storage) of the
    size the entry gives for every variable-size property."""
    paths = ["/".join(p) for p in ole.listdir(streams=True, storages=True)]
    for path in paths:
        if not path.endswith("__properties_version1.0"):
            continue
        parent = path[: -len("__properties_version1.0")]
        owner = parent.rstrip("/").split("/")[-1] if parent else ""
        data = ole.openstream(path).read()
        if owner == "":
            header = 32
        elif owner == "__substg1.0_3701000D":
            header = 24
        else:
            header = 8
        if (len(data) - header) % 16:
            problems.append("bad property stream length " + path)
            continue
        children = [p[len(parent):] for p in paths if p.startswith(parent) and "/" not in p[len(parent):]]
        if header > 8:
            recips = sum(1 for c in children if c.startswith("__recip_version1.0_#"))
            attachs = sum(1 for c in children if c.startswith("__attach_version1.0_#"))
            counts = struct.unpack_from("<4I", data, 8)
            if counts != (recips, attachs, recips, attachs):
                problems.append("header counts %r for %d recipients, %d attachments in %s" % (counts, recips, attachs, path))
        properties[path] = {}
        for off in range(header, len(data), 16):
            tag, flags, size = struct.unpack_from("<III", data, off)
            properties[path]["%08X" % tag] = struct.unpack_from("<Q", data, off + 8)[0]
            ptype = tag & 0xFFFF
            name = "__substg1.0_%08X" % tag
            if ptype == 0x000D:
                if size != 0xFFFFFFFF or ole.get_type(parent + name) != olefile.STGTY_STORAGE:
                    problems.append("object without storage " + parent + name)
            elif ptype in (0x001F, 0x001E, 0x0102, 0x0048) or ptype & 0x1000:
                if not ole.exists(parent + name):
                    problems.append("missing value stream " + parent + name)
                    continue
                stream_size = ole.get_size(parent + name)
                expected = stream_size + (2 if ptype == 0x001F else 1 if ptype == 0x001E else 0)
                if size != expected:
                    problems.append("size %d for a %d-byte stream %s" % (size, stream_size, parent + name))


def named_properties(ole):
    """The names of the file's named properties in index order (the id of
    entry i is 0x8000 + i), as "{GUID}/lid:N" or "{GUID}/name:text"."""
    base = "__nameid_version1.0/"
    guids = ole.openstream(base + "__substg1.0_00020102").read()
    entries = ole.openstream(base + "__substg1.0_00030102").read()
    strings = ole.openstream(base + "__substg1.0_00040102").read()
    fixed = {1: "00020328-0000-0000-C000-000000000046", 2: "00020329-0000-0000-C000-000000000046"}
    names = []
    for off in range(0, len(entries) - 7, 8):
        key, kind_guid, index = struct.unpack_from("<IHH", entries, off)
        gi = kind_guid >> 1
        if gi in fixed:
            guid = fixed[gi]
        else:
            guid = str(uuid.UUID(bytes_le=guids[(gi - 3) * 16:(gi - 2) * 16])).upper()
        if index != len(names):
            names.append("index %d out of order" % index)
        if kind_guid & 1:
            length = struct.unpack_from("<I", strings, key)[0]
            text = strings[key + 4:key + 4 + length].decode("utf-16-le")
            names.append("{%s}/name:%s" % (guid, text))
        else:
            names.append("{%s}/lid:%d" % (guid, key))
    return names


def describe(path):
    ole = olefile.OleFileIO(path)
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
    if ole.exists("__properties_version1.0"):
        out["properties"] = {}
        check_msg_layout(ole, out["problems"], out["properties"])
    if ole.exists("__nameid_version1.0"):
        out["names"] = named_properties(ole)
    return out


# One JSON line per file named on the command line.
for name in sys.argv[1:]:
    print(json.dumps(describe(name)))
