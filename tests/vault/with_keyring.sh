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

# The daemon takes its bus name only once the login keyring is unlocked. A
# client that asks before then makes the bus start a second daemon without
# that keyring, so wait for the name without asking for the service itself.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 100); do
  owned && break
  sleep 0.1
done
owned || { echo "with_keyring: the Secret Service did not start" >&2; exit 1; }

"$@"
