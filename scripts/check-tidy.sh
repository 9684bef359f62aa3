#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources listed in
# BUILD/compile_commands.json; fails on any finding.
#
# Usage: scripts/check-tidy.sh [BUILD]     (default: build)
#   TIDY_SCOPE=product (default): the program's layers only;
#   TIDY_SCOPE=all: tests, benchmarks and tools too (about twice as long).
#   JOBS=N: files checked at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
JOBS=${JOBS:-$(nproc)}
if [ ! -f "$BUILD/compile_commands.json" ]; then
    echo "no $BUILD/compile_commands.json: configure first (cmake -S . -B $BUILD -G Ninja)" >&2
    exit 1
fi
case "${TIDY_SCOPE:-product}" in
    product) dirs='app|calendar|core|import|mime|platform|rpc|store|wizard' ;;
    all) dirs='app|calendar|core|import|mime|platform|rpc|store|wizard|tools|tests|bench' ;;
    *) echo "TIDY_SCOPE is product or all" >&2; exit 1 ;;
esac
# The sources of the tree (not generated ones in the build folder), each once.
files=$(python3 - "$BUILD/compile_commands.json" "$PWD" "$dirs" <<'PY'
import json, os, re, sys
commands, root, dirs = sys.argv[1], sys.argv[2], sys.argv[3]
wanted = re.compile(r"^(%s)/" % dirs)
seen = set()
for entry in json.load(open(commands)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if wanted.match(path) and not path.startswith("build") and path.endswith(".cpp") and path not in seen:
        seen.add(path)
        print(path)
PY
)
echo "clang-tidy: $(printf '%s\n' $files | wc -l) files, $JOBS at a time"
printf '%s\n' $files | xargs -P "$JOBS" -n 4 clang-tidy -p "$BUILD" --quiet
