#!/usr/bin/env bash
# Prints the factor on every test time limit (ZORV_TEST_TIME_SCALE) for this run as the machine is
# now: the one given in the environment, else how much longer than on the machine the limits were
# written for the tests' work may take here. That machine gave the suite four free cores of the
# speed the reference work below measures; here the factor reads
#   - the cores this run may use: its CPU affinity (taskset, cpuset) and a CPU quota of its cgroup
#     (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us`), the smallest on the way up to the root;
#   - what other work keeps busy of those cores, over the last second (/proc/stat's lines of those
#     cores alone: other work elsewhere on the machine takes nothing from this run; time the host gave
#     to other machines, steal, counts as busy);
#   - how fast a core is: a fixed piece of work timed in CPU seconds (waiting for a core does not
#     count there) against what it took on the reference machine.
# Fewer free cores than four raise the factor in proportion, a slower core by its slowness; a
# faster or emptier machine keeps 1. The factor is rounded up to a half, so the same machine gives
# the same one from run to run (a new factor configures the build folder's test limits again).
#
# --explain: also says on stderr what the factor was made of.
# For its own test the script reads the machine from ZORV_TIME_SCALE_ROOT (a folder standing for
# "/": its proc/self/status, proc/self/cgroup, proc/self/mountinfo, proc/stat and the cgroup files
# under the mount points mountinfo names); ZORV_TIME_SCALE_WORK multiplies the reference work and
# ZORV_TIME_SCALE_REFERENCE stands for the reference machine's seconds; ZORV_TIME_SCALE_SAMPLE is
# the seconds between the two readings of /proc/stat.
set -euo pipefail
explain=0
[ "${1:-}" = "--explain" ] && explain=1
if [ -n "${ZORV_TEST_TIME_SCALE:-}" ]; then
  [ "$explain" = 1 ] && echo "time factor ${ZORV_TEST_TIME_SCALE}, set by ZORV_TEST_TIME_SCALE" >&2
  echo "$ZORV_TEST_TIME_SCALE"
  exit 0
fi
root=${ZORV_TIME_SCALE_ROOT:-}
proc=$root/proc

# The reference work's CPU seconds (user + system, the least of five runs) on the machine the
# limits were written for: the build budget's two-core VM (bench/build_budget.md), quiet.
reference_seconds=${ZORV_TIME_SCALE_REFERENCE:-0.22}
# Free cores of reference speed with which the limits hold as written.
reference_cores=4

# The cores this run may use, as "0 1 4": the affinity the kernel keeps for this process.
cpus=$(awk '/^Cpus_allowed_list:/ {
  n = split($2, ranges, ",")
  for (i = 1; i <= n; ++i) {
    if (split(ranges[i], ends, "-") == 2) { for (c = ends[1]; c <= ends[2]; ++c) printf "%d ", c }
    else printf "%d ", ranges[i]
  }
}' "$proc/self/status" 2>/dev/null || true)
if [ -z "$cpus" ]; then
  cpus=$(seq -s' ' 0 $(( $(nproc) - 1 )))
fi
cores=$(wc -w <<<"$cpus")

# The CPU quota on this process's cgroup and every cgroup above it, in cores ("" for none). A
# cgroup's path in /proc/self/cgroup is relative to its hierarchy's root; a mount shows that
# hierarchy from its own root (mountinfo's fourth field), which a container's mount may place
# below the hierarchy's.
quota=$(awk -v root="$root" '
  FILENAME ~ /cgroup$/ {
    split($0, f, ":")
    path = substr($0, length(f[1]) + length(f[2]) + 3)
    if (f[1] == "0" && f[2] == "") v2 = path
    n = split(f[2], names, ",")
    for (i = 1; i <= n; ++i) if (names[i] == "cpu") v1 = path
    next
  }
  {
    split($0, halves, " - ")
    split(halves[1], pre, " ")
    split(halves[2], post, " ")
    mount_root = pre[4]; point = pre[5]
    dir = ""
    if (post[1] == "cgroup2" && v2 != "") dir = v2
    if (post[1] == "cgroup" && v1 != "") {
      m = split(post[3], options, ",")
      for (i = 1; i <= m; ++i) if (options[i] == "cpu") dir = v1
    }
    if (dir == "") next
    if (mount_root != "/") {
      if (index(dir "/", mount_root "/") != 1) dir = "/"
      else dir = substr(dir, length(mount_root) + 1)
    }
    while (1) {
      at = root point (dir == "/" ? "" : dir)
      limit = -1
      if (post[1] == "cgroup2") {
        if ((getline line < (at "/cpu.max")) > 0) {
          split(line, q, " ")
          if (q[1] != "max" && q[2] > 0) limit = q[1] / q[2]
        }
        close(at "/cpu.max")
      } else {
        us = ""; period = ""
        if ((getline us < (at "/cpu.cfs_quota_us")) > 0 && (getline period < (at "/cpu.cfs_period_us")) > 0)
          if (us + 0 > 0 && period + 0 > 0) limit = us / period
        close(at "/cpu.cfs_quota_us"); close(at "/cpu.cfs_period_us")
      }
      if (limit > 0 && (best == "" || limit < best)) best = limit
      if (dir == "/" || dir == "") break
      sub(/\/[^\/]*$/, "", dir)
      if (dir == "") dir = "/"
    }
  }
  END { if (best != "") printf "%.3f", best }
' "$proc/self/cgroup" "$proc/self/mountinfo" 2>/dev/null || true)

# What other work keeps busy of those cores: two readings of their /proc/stat lines a second
# apart (user nice system idle iowait irq softirq steal ...; idle and iowait are free time).
cpu_lines() {
  awk -v cpus=" $cpus" '$1 ~ /^cpu[0-9]+$/ && index(cpus " ", " " substr($1, 4) " ") {
    total = 0
    for (i = 2; i <= 9 && i <= NF; ++i) total += $i
    printf "%s %d %d\n", $1, total, $5 + $6
  }' "$proc/stat"
}
before=$(cpu_lines)
sleep "${ZORV_TIME_SCALE_SAMPLE:-1}"
after=$(cpu_lines)
busy=$(awk 'NR == FNR { total[$1] = $2; idle[$1] = $3; next }
  ($1 in total) && $2 > total[$1] { busy += 1 - ($3 - idle[$1]) / ($2 - total[$1]) }
  END { printf "%.2f", busy + 0 }' <(echo "$before") <(echo "$after"))

# How fast a core is: a fixed loop in perl (perl-base is part of every Debian), its CPU seconds the
# least of five runs, as one may pay for a cold cache, a core that has yet to speed up or a turn
# of other work on the same core.
work=$(awk -v times="${ZORV_TIME_SCALE_WORK:-1}" 'BEGIN { printf "%d", 6000000 * times }')
seconds=
for _ in 1 2 3 4 5; do
  run=$( { TIMEFORMAT='%3U %3S'; time perl -e '
    my $x = 0;
    for my $i (1 .. $ARGV[0]) { $x = ($x * 31 + $i) % 1000003 }
    exit($x < 0)' "$work" >/dev/null; } 2>&1 )
  seconds=$(awk -v run="$run" -v best="$seconds" 'BEGIN {
    split(run, t, " "); s = t[1] + t[2]
    printf "%.3f", (best == "" || s < best) ? s : best }')
done

awk -v cores="$cores" -v quota="$quota" -v busy="$busy" -v seconds="$seconds" \
    -v reference="$reference_seconds" -v want="$reference_cores" -v explain="$explain" -v cpus="$cpus" 'BEGIN {
  room = cores
  if (quota != "" && quota < room) room = quota
  free = cores - busy
  if (free > room) free = room
  # Other work never takes all of a core from this run: the scheduler shares it.
  if (free < room / 4) free = room / 4
  crowd = free < want ? want / free : 1
  # The same loop on one machine varies by a tenth or so from run to run.
  slow = seconds / reference
  if (slow < 1.15) slow = 1
  scale = crowd * slow
  scale = int(scale * 2) == scale * 2 ? scale : (int(scale * 2) + 1) / 2
  if (scale < 1) scale = 1
  if (explain) {
    gsub(/ +$/, "", cpus)
    printf "time factor %s: %d cores (%s)", scale, cores, cpus > "/dev/stderr"
    if (quota != "") printf ", a CPU quota of %.2f cores", quota > "/dev/stderr"
    printf ", %s of them busy with other work; the reference work took %s CPU s (%s on the reference machine)\n",
      busy + 0, seconds, reference > "/dev/stderr"
  }
  print scale
}'
