#!/usr/bin/env bash
# Fails on the expression shapes that g++ 12 miscompiles in coroutines
# (docs/coroutines.md), with file:line for each.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_coroutines.py src tests bench
echo "[coroutine_shapes] no known-bad coroutine shape"
