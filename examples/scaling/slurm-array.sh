#!/usr/bin/env bash
# One configuration shared out over a Slurm job array: each array task takes
# its shard, Slurm tells it which and how many there are (--shard auto). The
# configuration, the PSTs and the state directory must be on storage every
# node sees. Resubmitting the same array resumes each shard where it stopped.
#
#   sbatch slurm-array.sh /srv/migration/import.xml
#
#SBATCH --job-name=pst-import
#SBATCH --array=0-7
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --time=24:00:00
#SBATCH --output=pst-import-%A-%a.out
set -euo pipefail
config=${1:?usage: sbatch slurm-array.sh CONFIG.xml}

# One state directory per shard: its log, progress logs and lock are its own
# even when two tasks of the array share a node and a user.
state=${PST_IMPORT_STATE:-$HOME/pst-import-state}/shard-$SLURM_ARRAY_TASK_ID
mkdir -p "$state"
export XDG_STATE_HOME=$state XDG_RUNTIME_DIR=$state
exec qvr-import -NoPause --report "$state/report.json" --shard auto "$config"
