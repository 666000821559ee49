#!/usr/bin/env bash
# Prints the factor on every test time limit (ZORV_TEST_TIME_SCALE) for this machine as it is now:
# the one given in the environment, else 1 on a machine with room, raised where the run has two
# cores or fewer, or where the machine is already busier than its cores.
set -euo pipefail
if [ -n "${ZORV_TEST_TIME_SCALE:-}" ]; then
  echo "$ZORV_TEST_TIME_SCALE"
  exit 0
fi
cores=$(nproc)   # the cores this run may use (taskset and cgroup limits count)
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v cores="$cores" -v load="$load" -v all="$(nproc --all)" 'BEGIN {
  scale = 1
  if (cores <= 2) scale = 2
  if (load > all) scale += 1
  print scale
}'
