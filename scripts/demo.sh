#!/bin/sh
# make demo: import a sample PST into a demo mailbox on the server simulator
# and show what arrived. Usage: scripts/demo.sh BUILD_DIR
# What it ran with is kept in BUILD_DIR/demo (the configuration, the log, the
# report); the next demo starts that folder afresh.
set -eu

BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/bin"

cmake --build "$BUILD" --target qvr-import talvex-sim >/dev/null

WORK="$BUILD/demo"
rm -rf "$WORK"
mkdir -p "$WORK"
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

# A sample PST of mail, contacts and tasks: written by pstgen when it is part of the
# build, else a real sample file.
PST=""
if cmake --build "$BUILD" --target pstgen >/dev/null 2>&1 && [ -x "$BIN/pstgen" ]; then
    PST="$WORK/demo.pst"
    "$BIN/pstgen" --generate --messages 200 --seed 12 --size-profile mixed -o "$PST" >/dev/null || PST=""
fi
if [ -z "$PST" ]; then
    PST="$ROOT/tests/data/pst/outlook-sample.pst"
fi
if [ ! -f "$PST" ]; then
    echo "demo: no sample PST found" >&2
    exit 1
fi

cat > "$WORK/sim.json" <<JSON
{"domains": [{"name": "example.com"}],
 "accounts": [{"name": "demo@example.com", "password": "demo-password"}]}
JSON

"$BIN/talvex-sim" --config "$WORK/sim.json" --port 0 > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM_PID=$!
PORT=""
for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/sim.out")
    [ -n "$PORT" ] && break
    sleep 0.1
done
if [ -z "$PORT" ]; then
    echo "demo: the simulator did not start" >&2
    cat "$WORK/sim.err" >&2
    exit 1
fi
echo "talvex-sim listening on 127.0.0.1:$PORT"

cat > "$WORK/demo-import.xml" <<XML
<QVRImport>
  <Account name="demo"><userName>demo@example.com</userName><password>demo-password</password></Account>
  <Server name="sim"><serverName>127.0.0.1</serverName><port>$PORT</port><sslEnabled>0</sslEnabled></Server>
  <Options name="all"><ignorePreviouslyImported>0</ignorePreviouslyImported></Options>
  <Data name="sample"><PST>$PST</PST></Data>
  <Import TargetAccount="demo" Server="sim" Data="sample" Options="all"/>
</QVRImport>
XML

echo "importing $(basename "$PST") into demo@example.com"
# State and temporary files of the demo's own, so the user's are not touched.
mkdir -p "$WORK/tmp" "$WORK/state"
status=0
TMPDIR="$WORK/tmp" XDG_STATE_HOME="$WORK/state" "$BIN/qvr-import" -NoPause --report "$WORK/report.json" \
    "$WORK/demo-import.xml" > "$WORK/import.out" 2>&1 < /dev/null || status=$?
grep ' into demo@example.com: ' "$WORK/import.out" || tail -n 4 "$WORK/import.out"
echo "qvr-import exit status: $status"

LOG=$(ls "$WORK"/state/talvex/ZudIdezadIzu__*.log 2>/dev/null | head -n 1)
if [ -n "$LOG" ]; then
    echo
    echo "import statistics (from the log):"
    # The statistics block of the log, without the time stamp prefix and
    # without its whole-second lines (a demo takes about a second: they say 0);
    # the line above has the measured time and rate.
    sed -n 's/^[0-9-]* [0-9:]* \[[0-9]*\]: //p' "$LOG" | grep '^(MI): ' | sed 's/^(MI): *//' |
        sed -n '/Import stats for/,$p' | grep -v -e 'Import duration' -e 'hroughput'
    echo "log lines with **Error**: $(grep -c '\*\*Error\*\*' "$LOG" || true), with **Warning**: $(grep -c '\*\*Warning\*\*' "$LOG" || true)"
fi

echo
echo "the simulator's view of demo@example.com:"
curl -s "http://127.0.0.1:$PORT/sim/state" > "$WORK/state.json"
python3 - "$WORK/state.json" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
box = state["accounts"]["demo@example.com"]
folders = {f["id"]: f for f in box["folders"]}
def path(fid):
    parts = []
    while fid in folders and fid != 1:
        parts.append(folders[fid]["name"])
        fid = folders[fid]["parent"]
    return "/" + "/".join(reversed(parts))
counts = {}
for kind in ("messages", "contacts", "calendar"):
    for item in box.get(kind, []):
        counts.setdefault(item["folder"], {}).setdefault(kind, 0)
        counts[item["folder"]][kind] += 1
print("%-40s %8s %8s %8s" % ("folder", "mails", "contacts", "calendar"))
for fid in sorted(folders, key=path):
    c = counts.get(fid, {})
    if fid == 1:
        continue
    print("%-40s %8d %8d %8d" % (path(fid), c.get("messages", 0), c.get("contacts", 0), c.get("calendar", 0)))
print("total: %d mails, %d contacts, %d calendar items, %d tags" %
      (len(box.get("messages", [])), len(box.get("contacts", [])), len(box.get("calendar", [])), len(box.get("tags", []))))
PY

echo
echo "kept in $WORK:"
echo "  configuration: $WORK/demo-import.xml"
[ -n "$LOG" ] && echo "  log:           $LOG"
[ -f "$WORK/report.json" ] && echo "  report:        $WORK/report.json"
echo "  console:       $WORK/import.out"
