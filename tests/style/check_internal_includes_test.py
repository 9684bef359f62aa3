#!/usr/bin/env python3
"""The include-graph check on a small tree: it finds exactly the includes
that reach a layer's internals from outside, and lets the layer, its tests
and its benchmarks through."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_internal_includes  # noqa: E402

# path -> the internal header it includes, and whether that is a violation.
CASES = {
    # the layer's own sources and internals
    "mime/entity.cpp": ("mime/internal/lex.h", False),
    "mime/internal/charset.cpp": ("mime/internal/lex.h", False),
    "mime/internal/charset.h": ("mime/internal/lex.h", False),
    # its public header would hand the internal to every user
    "mime/entity.h": ("mime/internal/lex.h", True),
    # another layer, and another layer's tests
    "store/bodies.cpp": ("mime/internal/lex.h", True),
    "tests/store/bodies_test.cpp": ("mime/internal/lex.h", True),
    # shared test helpers are not the layer's tests
    "tests/support/block_damage.cpp": ("platform/pst/internal/btree.h", True),
    # the layer's tests and benchmarks, for a nested layer too
    "tests/mime/header_test.cpp": ("mime/internal/lex.h", False),
    "tests/pst/btree_test.cpp": ("platform/pst/internal/btree.h", False),
    "bench/pst/bench_pst.cpp": ("platform/pst/internal/btree.h", False),
    "platform/pst/ndb/ndb.cpp": ("platform/pst/internal/btree.h", False),
    # a sibling under platform/ is another layer
    "platform/mapi/pst_store.cpp": ("platform/pst/internal/btree.h", True),
}


class CheckInternalIncludes(unittest.TestCase):
    def test_flags_exactly_the_includes_from_outside(self):
        with tempfile.TemporaryDirectory() as root:
            for path, (included, _) in CASES.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(f'#include <string>\n#include "{included}"\n#include "mime/entity.h"\n')
            found = check_internal_includes.violations(root)
        flagged = sorted(line.split(":")[0] for line in found)
        expected = sorted(path for path, (_, bad) in CASES.items() if bad)
        self.assertEqual(flagged, expected, "\n".join(found))

    def test_the_source_tree_keeps_its_internals_inside(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        self.assertEqual(check_internal_includes.violations(os.path.abspath(root)), [])


if __name__ == "__main__":
    unittest.main()
