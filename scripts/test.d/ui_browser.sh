#!/usr/bin/env bash
# The interface in a real browser: Debian's chromium, headless and kept off
# the network, against the built page and a fake core. Screenshots of every
# tab land in $BUILD/artefacts/ui.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if [ ! -f dist/index.html ]; then
  echo "[ui_browser] ui/dist is missing: build the app first" >&2
  exit 1
fi
BUILD="${BUILD:-$PWD/../build}" timeout 600 node --test tests/browser/
