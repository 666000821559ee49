#!/usr/bin/env bash
# Starts the studio. Without a display it starts one with Xvfb so that the window still opens.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --ignore-gpu-blocklist}"
[ -x "$here/scripts/local-services.sh" ] && "$here/scripts/local-services.sh" start "$build"
# The tools folder gets the Linux twins of the Windows-only tools (COLMAP launcher, cubemap, magick).
"$here/scripts/place-tools.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/zorv_studio" "$@"
fi
exec "$build/bin/zorv_studio" "$@"
