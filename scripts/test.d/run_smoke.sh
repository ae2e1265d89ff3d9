#!/usr/bin/env bash
# The README's first command as a new user types it: scripts/run sets up,
# builds and starts the app (under xvfb-run without a display). HELIX_SMOKE=1
# only changes what the app does once its page has loaded: it answers one
# command through the real bridge, prints "[smoke] page loaded ..." and quits
# with status 0, or fails after its own watchdog. The outer time-out bounds
# the whole run even if the app hangs before its watchdog is armed.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${BUILD:-$ROOT/build}"

WORK="$(mktemp -d /tmp/helix-smoke-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"
LOG="$WORK/run.log"

# A data folder of its own, and no session bus (keychain calls fail at once
# instead of starting daemons that outlive the run).
status=0
HELIX_SMOKE=1 HELIX_BUILD_DIR="$BUILD" XDG_DATA_HOME="$WORK/data" NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
  timeout --kill-after=15 "${HELIX_SMOKE_TIMEOUT:-900}" bash scripts/run </dev/null >"$LOG" 2>&1 || status=$?

if [ "$status" -ne 0 ] || ! grep -q '^\[smoke\] page loaded' "$LOG"; then
  tail -n 40 "$LOG"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "[run_smoke] scripts/run timed out"
  fi
  echo "[run_smoke] FAILED: scripts/run exited with $status without the page reporting it loaded"
  exit 1
fi
grep '^\[smoke\]' "$LOG"
echo "[run_smoke] scripts/run started the app and its page loaded"
