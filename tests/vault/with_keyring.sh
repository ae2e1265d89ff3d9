#!/usr/bin/env bash
# Runs a command against a throwaway Secret Service. Meant to be started
# inside `dbus-run-session --`: gnome-keyring-daemon unlocks a new login
# keyring under a temporary home with a throwaway password.
set -euo pipefail

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The daemon prints NAME=value lines for its clients.
while IFS= read -r line; do
  [[ "$line" == *=* ]] && export "${line?}"
done < <(printf 'throwaway-test-password\n' | gnome-keyring-daemon --unlock --components=secrets)

"$@"
