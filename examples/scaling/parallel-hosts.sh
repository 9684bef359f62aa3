#!/usr/bin/env bash
# One configuration shared out over several hosts with GNU parallel: shard K
# of N runs on whichever host has a free slot, each Import element on exactly
# one host. Every host needs qvr-import, and the configuration file and the
# PSTs at the same paths (a shared file system). A host's progress logs stay
# on that host, so re-run a failed shard on the host that ran it (--joblog
# says which).
#
#   parallel-hosts.sh CONFIG.xml SHARDS SSHLOGINS
#   parallel-hosts.sh /srv/migration/import.xml 6 2/mig1,2/mig2,2/mig3
#
# SSHLOGINS is GNU parallel's --sshlogin list: "2/mig1" runs two shards at a
# time on mig1 (each under its own user, or one at a time per user: one
# import per user and host); ":" is this machine.
set -euo pipefail
config=${1:?usage: parallel-hosts.sh CONFIG.xml SHARDS SSHLOGINS}
shards=${2:?usage: parallel-hosts.sh CONFIG.xml SHARDS SSHLOGINS}
logins=${3:?usage: parallel-hosts.sh CONFIG.xml SHARDS SSHLOGINS}

# parallel's exit status is the number of shards that failed (qvr-import
# exits with 3 when an Import element of its shard could not be imported).
parallel --will-cite --sshlogin "$logins" --line-buffer --tag --joblog "${JOBLOG:-shards.joblog}" \
    qvr-import -NoPause --report "shard-{}-of-$shards.json" --shard "{}/$shards" "$config" \
    ::: $(seq "$shards")
