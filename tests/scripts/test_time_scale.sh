#!/usr/bin/env bash
# scripts/time-scale.sh on machines made of files: which cores the run may use (affinity, a cgroup
# quota of either version, a container's view of its cgroup), the load of other work on those
# cores alone, and a core slower than the reference. The machine is a folder standing for "/"
# (ZORV_TIME_SCALE_ROOT); its /proc/stat is a pipe that hands the script one reading and then the
# next, a second later in the readings' own time whatever the script waits between them.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/time-scale.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# An idle reading of eight cores, and one a second later: `busy` lists "cpu=share" of that second
# spent busy (the rest idle), 100 ticks a core.
stat_reading() {
  awk -v later="$1" -v busy=" $2" 'BEGIN {
    print "cpu  0 0 0 0 0 0 0 0 0 0"
    for (cpu = 0; cpu < 8; ++cpu) {
      used = 0
      if (later && match(busy, " cpu" cpu "=[0-9.]+")) used = int(substr(busy, RSTART + length(" cpu" cpu "="), RLENGTH - length(" cpu" cpu "=")) * 100)
      # user nice system idle iowait irq softirq steal guest guest_nice, after ~20 s of uptime
      printf "cpu%d %d 0 500 %d 30 0 5 0 0 0\n", cpu, 1000 + used, 2000 + (later ? 100 - used : 0)
    }
  }'
}

# new_machine <allowed cpus> <one line of /proc/self/cgroup per argument after it>: a fresh root.
new_machine() {
  root="$work/machine$((++machines))"
  mkdir -p "$root/proc/self"
  printf 'Name:\tbash\nCpus_allowed_list:\t%s\n' "$1" >"$root/proc/self/status"
  shift
  printf '%s\n' "$@" >"$root/proc/self/cgroup"
  : >"$root/proc/self/mountinfo"
}
machines=0
mount_cgroup2() {  # <mount root> <mount point>
  echo "41 31 0:38 $1 $2 rw,relatime - cgroup2 cgroup2 rw" >>"$root/proc/self/mountinfo"
}
mount_cgroup1() {  # <mount root> <mount point> <controllers>
  echo "32 31 0:29 $1 $2 rw,relatime - cgroup cgroup rw,$3" >>"$root/proc/self/mountinfo"
}
put() {  # <file under the root> <text>
  mkdir -p "$(dirname "$root$1")"
  echo "$2" >"$root$1"
}

# factor <name> <expected> <busy shares> [VAR=value...]: runs the script on the machine at $root.
factor() {
  local name=$1 expected=$2 busy=$3 got explained
  shift 3
  rm -f "$root/proc/stat"
  mkfifo "$root/proc/stat"
  # Each reading is a writer of its own: the script's read ends when that writer has closed, and the
  # next one opens only after the script has read to the end.
  ( stat_reading 0 "" >"$root/proc/stat"; sleep 0.5; stat_reading 1 "$busy" >"$root/proc/stat" ) &
  local writer=$!
  got=$(env -u ZORV_TEST_TIME_SCALE ZORV_TIME_SCALE_ROOT="$root" ZORV_TIME_SCALE_REFERENCE=100 \
        ZORV_TIME_SCALE_WORK=0.02 ZORV_TIME_SCALE_SAMPLE=0 "$@" timeout 60 bash "$script" --explain 2>"$work/explained") || got="(failed)"
  explained=$(cat "$work/explained")
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  if [ "$got" = "$expected" ]; then
    echo "PASS $name: $got"
  else
    echo "FAIL $name: factor $got, expected $expected ($explained)"
    failures=$((failures + 1))
  fi
}

# Cores the run may use.
new_machine 0-7 "0::/"
factor "eight idle cores" 1 ""
new_machine 0-1 "0::/"
factor "two of eight cores by affinity" 2 ""
new_machine 0,2-3 "0::/"
factor "three cores by affinity, a list with a range" 1.5 ""
new_machine 5 "0::/"
factor "one core" 4 ""

# cgroup v2: the quota of the run's cgroup, and a tighter one above it.
new_machine 0-1 "0::/user/half"
mount_cgroup2 / /sys/fs/cgroup
put /sys/fs/cgroup/user/half/cpu.max "100000 100000"
put /sys/fs/cgroup/user/cpu.max "max 100000"
factor "v2: one core's worth over two cores" 4 ""
new_machine 0-7 "0::/user/half"
mount_cgroup2 / /sys/fs/cgroup
put /sys/fs/cgroup/user/half/cpu.max "max 100000"
put /sys/fs/cgroup/user/cpu.max "200000 100000"
factor "v2: two cores' worth on the parent of the run's cgroup" 2 ""
# A container sees its own cgroup as the mount's root.
new_machine 0-7 "0::/machine/box"
mount_cgroup2 /machine/box /sys/fs/cgroup
put /sys/fs/cgroup/cpu.max "50000 100000"
factor "v2: a container's quota at its mount's root" 8 ""
# Hybrid: the v2 hierarchy without the cpu controller, v1's cpu hierarchy with the quota.
new_machine 0-3 "4:cpu,cpuacct:/half" "1:name=systemd:/" "0::/"
mount_cgroup2 / /sys/fs/cgroup/unified
mount_cgroup1 / /sys/fs/cgroup/cpu,cpuacct cpu,cpuacct
mount_cgroup1 / /sys/fs/cgroup/cpuset cpuset
put /sys/fs/cgroup/cpu,cpuacct/half/cpu.cfs_quota_us 150000
put /sys/fs/cgroup/cpu,cpuacct/half/cpu.cfs_period_us 100000
put /sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us -1
put /sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us 100000
factor "v1: one and a half cores' worth over four cores" 3 ""
put /sys/fs/cgroup/cpu,cpuacct/half/cpu.cfs_quota_us -1
factor "v1: no quota" 1 ""

# Other work counts on the run's own cores only.
new_machine 0-1 "0::/"
factor "six other cores fully busy" 2 "cpu2=1 cpu3=1 cpu4=1 cpu5=1 cpu6=1 cpu7=1"
factor "one of the two cores busy" 4 "cpu0=1"
factor "both cores half busy" 4 "cpu0=0.5 cpu1=0.5"
factor "both cores fully busy: the run still gets a share" 8 "cpu0=1 cpu1=1"
new_machine 0-1 "0::/user/half"
mount_cgroup2 / /sys/fs/cgroup
put /sys/fs/cgroup/user/half/cpu.max "100000 100000"
factor "a quota of one core, the other core busy" 4 "cpu1=1"
factor "a quota of one core, both cores three-quarters busy" 8 "cpu0=0.75 cpu1=0.75"

# A factor the environment gives is the factor.
new_machine 0-1 "0::/"
factor "the environment's factor" 3 "" ZORV_TEST_TIME_SCALE=3

# A slower core: the reference work made three times as long, against what it takes here, on a
# machine with room.
new_machine 0-7 "0::/"
factor "the reference work as it is (measured)" 1 "" ZORV_TIME_SCALE_WORK=1
measured=$(sed -n 's/.*the reference work took \([0-9.]*\) CPU s.*/\1/p' "$work/explained")
if [ -z "$measured" ]; then
  echo "FAIL the script does not say what the reference work took: $(cat "$work/explained")"
  failures=$((failures + 1))
else
  rm -f "$root/proc/stat"
  mkfifo "$root/proc/stat"
  ( stat_reading 0 "" >"$root/proc/stat"; sleep 0.5; stat_reading 1 "" >"$root/proc/stat" ) &
  writer=$!
  slowed=$(env -u ZORV_TEST_TIME_SCALE ZORV_TIME_SCALE_ROOT="$root" ZORV_TIME_SCALE_REFERENCE="$measured" \
           ZORV_TIME_SCALE_WORK=3 ZORV_TIME_SCALE_SAMPLE=0 timeout 60 bash "$script" --explain 2>"$work/explained") || slowed=0
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  # Three times the work is about three times the CPU seconds; the runs of one machine vary.
  if awk -v f="$slowed" 'BEGIN { exit !(f >= 2 && f <= 5) }'; then
    echo "PASS a core three times slower: $slowed"
  else
    echo "FAIL a core three times slower: factor $slowed, expected about 3 ($(cat "$work/explained"))"
    failures=$((failures + 1))
  fi
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
