#!/usr/bin/env bash
# Builds the web interface into ui/dist for the C++ build, which embeds it.
# A ui/dist newer than every source of the interface is reused as it is.
#   scripts/build_ui.sh <ui folder> <stamp file to touch>
set -euo pipefail
UI="$1"
STAMP="$2"
cd "$UI"

inputs=(src index.html package.json package-lock.json vite.config.ts tsconfig.json)
if [ -f dist/index.html ] && [ -z "$(find "${inputs[@]}" -newer dist/index.html -print -quit)" ]; then
  echo "[ui] dist is newer than its sources: reused"
else
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "[ui] installing packages (npm ci)"
    npm ci --no-audit --no-fund
  fi
  echo "[ui] building the interface"
  npm run --silent build
fi
touch "$STAMP"
