#!/usr/bin/env bash
# Prints the factor on every test time limit (ZORV_TEST_TIME_SCALE) for this machine as it is now:
# the one given in the environment, else 1 on a machine with room, raised where the run has two
# cores or fewer, and again where other work already keeps half the machine's cores busy (one more
# still where it keeps more than all of them). The load average trails by a minute, so load that
# has just begun is read from the last second's CPU use as well; time the system gave to other
# machines (steal) counts as busy, as it is time this one does not get.
set -euo pipefail
if [ -n "${ZORV_TEST_TIME_SCALE:-}" ]; then
  echo "$ZORV_TEST_TIME_SCALE"
  exit 0
fi
cores=$(nproc)   # the cores this run may use (taskset and cgroup limits count)
all=$(nproc --all)
load=$(cut -d' ' -f1 /proc/loadavg)
# The machine's "cpu" line: user nice system idle iowait irq softirq steal ...
read -r _ a1 a2 a3 a4 a5 a6 a7 a8 _ < /proc/stat
sleep 1
read -r _ b1 b2 b3 b4 b5 b6 b7 b8 _ < /proc/stat
total=$(( (b1 + b2 + b3 + b4 + b5 + b6 + b7 + b8) - (a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8) ))
idle=$(( (b4 + b5) - (a4 + a5) ))
awk -v cores="$cores" -v all="$all" -v load="$load" -v total="$total" -v idle="$idle" 'BEGIN {
  busy_now = total > 0 ? (total - idle) / total * all : 0
  busy = load > busy_now ? load : busy_now
  scale = 1
  if (cores <= 2) scale = 2
  if (busy >= all / 2) scale += 1
  if (busy > all) scale += 1
  print scale
}'
