#!/usr/bin/env bash
# The interface's unit tests (Vitest): the data layer, the venue catalogue and
# the shell's pure rules against a fake core.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx --no-install vitest run
