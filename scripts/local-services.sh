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

SERVICES=(download_store account_api google_oauth analytics_capture)

# The download store: the engine package (built from tools/engine), the sample projects and later the
# segmentation runtime. The studio's "download_store_root" setting defaults to this address.
STORE_PORT=${ZORV_STORE_PORT:-47810}
start_download_store() {
  # The sample projects of the library (card pictures and archives, generated once with ffmpeg).
  python3 "$here/tools/download_store/samples/build_samples.py" --root "$state/download_store" \
    >>"$state/download_store.log" 2>&1 || echo "sample projects could not be built (see $state/download_store.log)" >&2
  python3 "$here/tools/download_store/download_store.py" --root "$state/download_store" --port "$STORE_PORT" \
    >>"$state/download_store.log" 2>&1 &
  echo $! >"$state/download_store.pid"
  wait_for_port "$STORE_PORT"
  echo "download store: http://127.0.0.1:$STORE_PORT (log: $state/download_store.log)"
}

# The account and studio API, Google's OAuth endpoints and the analytics capture server. After they
# start, the studio's settings file is pointed at them (only the keys of these services change).
# The account stand-in has the demo account demo@zorv.local / ZorvDemo2024!.
ACCOUNT_PORT=${ZORV_ACCOUNT_PORT:-47820}
GOOGLE_PORT=${ZORV_GOOGLE_PORT:-47821}
ANALYTICS_PORT=${ZORV_ANALYTICS_PORT:-47822}
start_account_api() { start_python_service account_api "$ACCOUNT_PORT" "account and studio API" /v1; }
start_google_oauth() { start_python_service google_oauth "$GOOGLE_PORT" "Google OAuth stand-in"; }
start_analytics_capture() { start_python_service analytics_capture "$ANALYTICS_PORT" "analytics capture"; }

start_python_service() {
  python3 "$here/tools/$1/$1.py" --port "$2" >>"$state/$1.log" 2>&1 &
  echo $! >"$state/$1.pid"
  wait_for_port "$2"
  echo "$3: http://127.0.0.1:$2${4:-} (log: $state/$1.log)"
}

settings_file() {
  echo "${ZORV_SETTINGS_FILE:-${XDG_DATA_HOME:-$HOME/.local/share}/vux/zorv_studio/settings.json}"
}

# Merges the stand-ins' addresses into the studio's settings file (written to a temporary file and
# renamed over it); every other setting stays as it is.
point_settings_at_stand_ins() {
  python3 - "$(settings_file)" "$ACCOUNT_PORT" "$GOOGLE_PORT" "$ANALYTICS_PORT" <<'PY'
import json, os, sys
path, account, google, analytics = sys.argv[1], *sys.argv[2:]
settings = {}
if os.path.exists(path):
    try:
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    except ValueError:
        settings = {}
local = "http://127.0.0.1:"
settings.update({
    "api_root_prod": f"{local}{account}/v1",
    "google_auth_url": f"{local}{google}/o/oauth2/v2/auth",
    "google_token_url": f"{local}{google}/token",
    "google_userinfo_url": f"{local}{google}/oauth2/v2/userinfo",
    "google_probe_url": f"{local}{google}/generate_204",
    "amplitude_url": f"{local}{analytics}/2/httpapi",
    "ga4_url": f"{local}{analytics}/mp/collect",
    "ip_lookup_url": f"{local}{analytics}/ip/lookup",
})
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(settings, f, indent=2, ensure_ascii=False)
os.replace(path + ".tmp", path)
print(f"studio settings point at the local stand-ins: {path}")
PY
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
    point_settings_at_stand_ins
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
