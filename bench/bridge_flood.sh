#!/usr/bin/env bash
# Runs bench_bridge_flood against a throwaway Secret Service when the machine
# has gnome-keyring and D-Bus, else against the memory keychain (the bench
# says which). Arguments go to the bench: --seconds=N shortens each phase.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-$PWD/build}"
BENCH="$BUILD/bench/bench_bridge_flood"
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  exec dbus-run-session -- bash tests/vault/with_keyring.sh "$BENCH" "$@"
fi
exec "$BENCH" --keychain=memory "$@"
