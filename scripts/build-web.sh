#!/usr/bin/env bash
# Bundles the viewer page into the application's assets when its sources exist.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$here/web/package.json" ] || exit 0
cd "$here/web"
[ -d node_modules ] || npm ci --no-audit --no-fund
npm run build --silent
