#!/usr/bin/env bash
# Starts the studio. Without a display it starts one with Xvfb so that the window still opens.
# Usage: run-studio.sh [build folder] [studio arguments...]. The build folder is the script's own
# argument: it is taken off the list before the rest goes to the studio.
set -euo pipefail
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
here=$(cd "$(dirname "$0")/.." && pwd)
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --ignore-gpu-blocklist}"
[ -x "$here/scripts/local-services.sh" ] && "$here/scripts/local-services.sh" start "$build"
# The tools folder gets the Linux twins of the Windows-only tools (COLMAP launcher, cubemap, magick).
"$here/scripts/place-tools.sh"
cmd=("$build/bin/zorv_studio" "$@")
# Without a session bus each start launches one of its own and leaves it running: the studio gets
# one that ends with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec "$(dirname "$0")/with-xvfb.sh" "${cmd[@]}"
fi
exec "${cmd[@]}"
