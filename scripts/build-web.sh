#!/usr/bin/env bash
# Bundles the viewer page into the application's assets when its sources exist. The bundle is made
# again only when a file of the page (outside node_modules and dist) is newer than the last bundle.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$here/web/package.json" ] || exit 0
cd "$here/web"
[ -d node_modules ] || npm ci --no-audit --no-fund
stamp=node_modules/.zorv-web-bundled
if [ -f "$stamp" ] && [ -z "$(find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
npm run build --silent
touch "$stamp"
