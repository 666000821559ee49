#!/usr/bin/env bash
# Runs a command under a private Xvfb. The server picks its own free display and tells us which
# (-displayfd), so two runs started at the same moment never race for one display number the way
# `xvfb-run -a` does (the loser's programs then abort with "could not connect to display").
set -euo pipefail
dir=$(mktemp -d -t zorv-xvfb.XXXXXX)
auth="$dir/Xauthority"
cookie=$(mcookie)
fifo="$dir/display"
mkfifo "$fifo"
# The server takes every cookie in its file whatever display it is listed under, so the cookie is
# in place before the display number is known; clients look it up under the number found below.
XAUTHORITY="$auth" xauth -q add ":0" . "$cookie" 2>/dev/null
# -noreset: by default the server resets whenever its last client leaves (the readiness probe below,
# a program that starts and quits), and a client connecting during the reset is turned away with
# "could not connect to display".
# The server ends with this script even when the script is killed without its clean-up (a test's
# time-out), so no display outlives its run.
pdeath=()
if command -v setpriv >/dev/null 2>&1 && setpriv --help 2>&1 | grep -q -- --pdeathsig; then
  pdeath=(setpriv --pdeathsig KILL --)
fi
"${pdeath[@]}" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$auth" 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
stop() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop EXIT
trap "exit 143" TERM INT HUP
number=""
read -r -t 30 number <"$fifo" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
XAUTHORITY="$auth" xauth -q add ":$number" . "$cookie"
# The number comes once the server listens; a first request answered proves it serves clients too.
if command -v xdotool >/dev/null 2>&1; then
  answered=""
  for _ in $(seq 1 300); do
    if DISPLAY=":$number" XAUTHORITY="$auth" xdotool getdisplaygeometry >/dev/null 2>&1; then
      answered=yes
      break
    fi
    sleep 0.1
  done
  if [ -z "$answered" ]; then
    echo "Xvfb on :$number does not answer:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
fi
set +e
DISPLAY=":$number" XAUTHORITY="$auth" ZORV_XVFB_LOG="$dir/xvfb.log" "$@"
status=$?
exit $status
