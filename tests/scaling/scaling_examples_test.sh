#!/usr/bin/env bash
# The examples of docs/scaling.md, run as their runners would run them: GNU
# parallel's over this machine, the Slurm script once per array task with
# the variables Slurm sets, the Kubernetes Job's command once per completion
# index. Each run imports seven PSTs into seven mailboxes of the simulator;
# every mailbox must end with its own PST's mail, exactly once.
#
#   scaling_examples_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1
bin_dir=$2
examples=$source_dir/examples/scaling
work=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export PATH=$bin_dir:$PATH HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/home/config
export XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
accounts=7
mails_of() { echo $(($1 + 2)); }

# docs/scaling.md shows each example as the file is, byte for byte.
python3 - "$source_dir/docs/scaling.md" "$examples" <<'PY' || fail "docs/scaling.md and examples/scaling differ"
import re, sys, pathlib
doc = open(sys.argv[1]).read()
shown = dict(re.findall(r"`examples/scaling/([^`]+)`:\n\n```[a-z]*\n(.*?)```\n", doc, re.S))
files = {p.name: p.read_text() for p in pathlib.Path(sys.argv[2]).iterdir()}
assert shown.keys() == files.keys(), (sorted(shown), sorted(files))
for name, text in files.items():
    assert shown[name] == text, name
PY

# The container image is built from the package `make package` makes, and the Job runs that image.
package=$(sed -n 's/^set(CPACK_PACKAGE_NAME \(.*\))$/\1/p' "$source_dir/packaging/CMakeLists.txt")
grep -q "^COPY ${package}_\*_amd64.deb " "$examples/Dockerfile" || fail "the Dockerfile does not copy the $package package"
tag=$(sed -n 's/^#   docker build -t \([^ ]*\) .*/\1/p' "$examples/Dockerfile")
python3 - "$examples/k8s-indexed-job.yaml" "$tag" >"$work/k8s-command" <<'PY' || fail "the Kubernetes manifest"
import re, sys, yaml
documents = list(yaml.safe_load_all(open(sys.argv[1])))
assert len(documents) == 1
job = documents[0]
assert job["apiVersion"] == "batch/v1" and job["kind"] == "Job"
spec = job["spec"]
assert spec["completionMode"] == "Indexed"
pod = spec["template"]["spec"]
assert pod["restartPolicy"] in ("Never", "OnFailure")
(container,) = pod["containers"]
assert container["image"] == sys.argv[2], container["image"]
mounts = {m["name"] for m in container["volumeMounts"]}
assert mounts == {v["name"] for v in pod["volumes"]}, mounts
command = container["command"] + container["args"]
assert command[:2] == ["/bin/sh", "-c"] and len(command) == 3
shard = re.search(r"--shard auto/(\d+) ", command[2])
assert shard and int(shard.group(1)) == spec["completions"], "completions and --shard auto/N differ"
print(spec["completions"])
print(command[2])
PY
bash -n "$examples/slurm-array.sh" "$examples/parallel-hosts.sh"
grep -q '^#SBATCH --array=' "$examples/slurm-array.sh" || fail "the Slurm script is not an array job"

# Seven PSTs: PST k holds k+2 mails whose subjects name it.
for k in $(seq 0 $((accounts - 1))); do
    python3 - "$k" "$(mails_of "$k")" >"$work/pst$k.json" <<'PY'
import json, sys
k, n = sys.argv[1], int(sys.argv[2])
items = [{"subject": f"pst {k} mail {j}", "body": f"body of pst {k} mail {j}"} for j in range(n)]
print(json.dumps({"store": {"name": f"Store {k}"}, "folders": [{"name": "Inbox", "items": items}]}))
PY
    pstgen --describe "$work/pst$k.json" -o "$work/pst$k.pst" >/dev/null
done

start_sim() {
    python3 - "$accounts" >"$work/sim.json" <<'PY'
import json, sys
accounts = [{"name": f"u{k}@example.com", "password": f"pw{k}"} for k in range(int(sys.argv[1]))]
print(json.dumps({"domains": [{"name": "example.com"}], "accounts": accounts}))
PY
    rm -f "$work/sim.out"
    talvex-sim --config "$work/sim.json" --port 0 >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening on ' "$work/sim.out" 2>/dev/null && break
        sleep 0.1
    done
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] || fail "the simulator did not start: $(cat "$work/sim.out")"
    # One configuration for every example: an Import element per mailbox.
    {
        echo "<QVRImport>"
        echo "<Server name='sim'><serverName>127.0.0.1</serverName><port>$port</port><sslEnabled>0</sslEnabled></Server>"
        echo "<Options name='o'></Options>"
        for k in $(seq 0 $((accounts - 1))); do
            echo "<Account name='a$k'><userName>u$k@example.com</userName><password>pw$k</password></Account>"
            echo "<Data name='d$k'><PST>$work/pst$k.pst</PST></Data>"
            echo "<Import TargetAccount='a$k' Server='sim' Data='d$k' Options='o'/>"
        done
        echo "</QVRImport>"
    } >"$work/import.xml"
    chmod 600 "$work/import.xml"
}

stop_sim() {
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=
}

# Every mailbox holds its own PST's mails, each once.
check_mailboxes() {
    local example=$1
    curl -sf "http://127.0.0.1:$port/sim/state" >"$work/state.json" || fail "$example: no simulator state"
    python3 - "$work/state.json" "$accounts" "$example" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))["accounts"]
wrong = []
for k in range(int(sys.argv[2])):
    got = len(state[f"u{k}@example.com"]["messages"])
    if got != k + 2:
        wrong.append(f"u{k}@example.com has {got} mails, its PST {k + 2}")
if wrong:
    sys.exit(sys.argv[3] + ": " + "; ".join(wrong))
PY
    stop_sim
}

# GNU parallel: three shards, one after the other on this machine (":"), as on a host with one slot.
start_sim
mkdir -p "$work/parallel" && cd "$work/parallel"
JOBLOG=$work/parallel/joblog "$examples/parallel-hosts.sh" "$work/import.xml" 3 1/: >"$work/parallel.out" 2>&1 ||
    fail "GNU parallel: $(cat "$work/parallel.out")"
[ "$(ls shard-*-of-3.json | wc -l)" = 3 ] || fail "GNU parallel: a shard wrote no report"
check_mailboxes "GNU parallel"

# Slurm: the four tasks of --array=10-40:10 at once, each with the variables Slurm gives it.
start_sim
pids=()
for task in 10 20 30 40; do
    SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=10 SLURM_ARRAY_TASK_MAX=40 SLURM_ARRAY_TASK_STEP=10 \
        SLURM_ARRAY_TASK_COUNT=4 PST_IMPORT_STATE=$work/slurm \
        bash "$examples/slurm-array.sh" "$work/import.xml" >"$work/slurm-$task.out" 2>&1 &
    pids+=($!)
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || fail "Slurm task $i: $(cat "$work/slurm-$((10 * (i + 1))).out")"; done
check_mailboxes "Slurm"

# Kubernetes: every completion index at once, the configuration mounted as a
# Secret is (a symbolic link into a hidden directory), the state on a volume.
start_sim
mkdir -p "$work/k8s/config/..data" "$work/k8s/state"
cp "$work/import.xml" "$work/k8s/config/..data/import.xml"
ln -s ..data/import.xml "$work/k8s/config/import.xml"
completions=$(sed -n 1p "$work/k8s-command")
command=$(sed -n '2,$p' "$work/k8s-command")
command=${command//\/config\//$work/k8s/config/}
command=${command//\/state\//$work/k8s/state/}
pids=()
for index in $(seq 0 $((completions - 1))); do
    JOB_COMPLETION_INDEX=$index /bin/sh -c "$command" >"$work/k8s-$index.out" 2>&1 &
    pids+=($!)
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || fail "Kubernetes pod $i: $(cat "$work/k8s-$i.out")"; done
check_mailboxes "Kubernetes"
echo "every example imported each mailbox once"
