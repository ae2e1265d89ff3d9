#!/usr/bin/env bash
# The interface's lint: typescript-eslint, and the hook rules (rules-of-hooks,
# exhaustive-deps) as errors. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx --no-install eslint --max-warnings 0 --report-unused-disable-directives src tests
