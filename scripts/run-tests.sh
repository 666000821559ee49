#!/usr/bin/env bash
# Runs every test with CTest. Screens render offscreen; the tests that need an X server (WebGL pages,
# the driven tests of the real program) start one of their own through scripts/with-xvfb.sh.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox --ignore-gpu-blocklist}"
# The factor on every time limit, read from the machine now that the build is done (its load would
# be read as other work's while it runs); time-scale.sh says what it read.
export ZORV_TEST_TIME_SCALE=${ZORV_TEST_TIME_SCALE:-$(bash "$(dirname "$0")/time-scale.sh" --explain)}
echo "test time limits scaled by ${ZORV_TEST_TIME_SCALE} (ZORV_TEST_TIME_SCALE)"
# CTest reads each test's limit from the build folder, where configuring put it: a new factor
# configures again (the limits alone change; nothing is built again).
if ! grep -qx "ZORV_TEST_TIME_SCALE:STRING=${ZORV_TEST_TIME_SCALE}" "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -DZORV_TEST_TIME_SCALE="$ZORV_TEST_TIME_SCALE" "$build" >/dev/null
fi
# The set-up installs every outside program the tests run (COLMAP, ffmpeg, exiftool, ...): here a
# missing one is a broken set-up, and its tests fail naming it rather than skip
# (tests/support/required_tools.h). A test run by hand without the flag still skips.
export ZORV_REQUIRE_TOOLS=${ZORV_REQUIRE_TOOLS:-1}
jobs=${JOBS:-$(nproc)}
# Tests spend about a quarter of their time waiting on timers, child processes and servers: one
# slot more than the cores keeps the cores busy meanwhile (on two cores, 522 s against 559 s).
# CTest's limit for a test that sets none of its own, scaled like every other.
default_limit=$(awk -v scale="$ZORV_TEST_TIME_SCALE" 'BEGIN { limit = 900 * scale; print (limit == int(limit)) ? limit : int(limit) + 1 }')
cmd=(ctest --test-dir "$build" --output-on-failure -j "$((jobs + 1))" --timeout "$default_limit")
# No test may lean on a display it did not start.
unset DISPLAY XAUTHORITY
# Without a session bus every Qt start launches one of its own and leaves it running: the whole
# run shares one bus that ends with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi
exec "${cmd[@]}"
