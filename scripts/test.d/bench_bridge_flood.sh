#!/usr/bin/env bash
# The bridge's flood bench, short: two seconds a phase, so that it keeps
# building and running. Its figures are printed, not judged: a shared CI
# machine is no measure of the speed goal.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${BUILD:-$PWD/build}"
if [ ! -x "$BUILD/bench/bench_bridge_flood" ]; then
  echo "[bench_bridge_flood] FAILED: $BUILD/bench/bench_bridge_flood was not built"
  exit 1
fi
BUILD="$BUILD" timeout --kill-after=10 300 bash bench/bridge_flood.sh --seconds=2
