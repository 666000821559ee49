#!/usr/bin/env bash
# Runs every test with CTest. Screens render offscreen; WebGL pages need an X server, so the run
# sits under Xvfb when one is available.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --ignore-gpu-blocklist}"
jobs=${JOBS:-$(nproc)}
cmd=(ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900)
# Without a session bus every Qt start launches one of its own and leaves it running: the whole
# run shares one bus that ends with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi
if command -v Xvfb >/dev/null 2>&1 && [ -z "${DISPLAY:-}" ]; then
  exec "$(dirname "$0")/with-xvfb.sh" "${cmd[@]}"
fi
exec "${cmd[@]}"
