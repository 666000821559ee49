#!/usr/bin/env bash
# Starts or stops the loopback stand-ins that `make run` points the studio at.
#   local-services.sh start [build]   start every service that is not running yet
#   local-services.sh stop  [build]   stop the services this script started
#   local-services.sh status [build]
# State (pid files, logs, served folders) lives in <build>/local-services/. Every service binds
# 127.0.0.1 only. To add a service, write start_<name> and add <name> to SERVICES.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-start}
build=${2:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
state="$build/local-services"
mkdir -p "$state"

SERVICES=(download_store)

# The download store: the engine package (built from tools/engine), later sample projects and the
# segmentation runtime. The studio's "download_store_root" setting defaults to this address.
STORE_PORT=${ZORV_STORE_PORT:-47810}
start_download_store() {
  python3 "$here/tools/download_store/download_store.py" --root "$state/download_store" --port "$STORE_PORT" \
    >>"$state/download_store.log" 2>&1 &
  echo $! >"$state/download_store.pid"
  wait_for_port "$STORE_PORT"
  echo "download store: http://127.0.0.1:$STORE_PORT (log: $state/download_store.log)"
}

# Waits up to 15 s for a loopback port to accept connections.
wait_for_port() {
  for _ in $(seq 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "port $1 did not open" >&2
  return 1
}

is_running() {
  local pid_file="$state/$1.pid"
  [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null
}

case "$command" in
  start)
    for service in "${SERVICES[@]}"; do
      if is_running "$service"; then
        echo "$service: already running (pid $(cat "$state/$service.pid"))"
      else
        "start_$service"
      fi
    done
    ;;
  stop)
    for service in "${SERVICES[@]}"; do
      if is_running "$service"; then
        kill "$(cat "$state/$service.pid")" && echo "$service: stopped"
      fi
      rm -f "$state/$service.pid"
    done
    ;;
  status)
    for service in "${SERVICES[@]}"; do
      if is_running "$service"; then echo "$service: running"; else echo "$service: stopped"; fi
    done
    ;;
  *)
    echo "usage: $0 start|stop|status [build]" >&2
    exit 2
    ;;
esac
