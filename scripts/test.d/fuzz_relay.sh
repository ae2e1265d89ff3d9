#!/usr/bin/env bash
# A bounded libFuzzer run of the execute relay's frame reader over what the
# cloud relay could send: orders, rule writes, frames nested without end.
# Built with clang straight from the sources it needs; skipped when clang or
# its fuzzing runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz_setup.sh
fuzz_setup fuzz_relay "${FUZZ_DEFAULT_FLAGS[@]}"

# shellcheck disable=SC2046
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/relay_frames_fuzz.cpp src/cloud/exec_frame.cpp \
  src/watcher/types.cpp src/platform/cron.cpp src/watcher/types_json.cpp src/watcher/json_rules.cpp \
  src/watcher/json_rules_text.cpp src/watcher/json_rules_value.cpp \
  src/platform/json.cpp src/helix/platform.cpp src/platform/json_reader.cpp src/platform/json_write.cpp \
  $(pkg-config --cflags --libs fmt icu-uc) -pthread \
  -o "$OUT/relay_frames_fuzz"

CORPUS="$OUT/corpus"
mkdir -p "$CORPUS"
printf '%s' '{"type":"execute_request","request_id":"r1","lp":"coinbase","pair":"BTC-USD","side":"buy","size":0.01}' >"$CORPUS/order"
printf '%s' '{"type":"rule_write_request","request_id":"r2","operation":"create","payload":{"id":"a","name":"n","type":"price_trigger","active":true,"trigger":{"asset":"BTC-USD","condition":"price_above","value":100},"action":{"type":"place_order","currency_pair":"BTC-USD","quantity":1}}}' >"$CORPUS/create"
printf '%s' '{"type":"rule_write_request","request_id":"r3","operation":"update","rule_id":"a","payload":{"active":false,"trigger":["BTC-USD","price_below",0]}}' >"$CORPUS/update"
printf '%s' '{"type":"rule_write_request","request_id":"r4","operation":"delete","rule_id":"a"}' >"$CORPUS/delete"
printf '%s' '{"type":"hello"}' >"$CORPUS/other"
printf '{"type":"rule_write_request","request_id":"r5","payload":%s%s}' "$(printf '[%.0s' $(seq 200))" "$(printf ']%.0s' $(seq 200))" >"$CORPUS/deep"

cat >"$OUT/relay.dict" <<'DICT'
"\"type\":"
"\"execute_request\""
"\"rule_write_request\""
"\"request_id\":"
"\"operation\":"
"\"payload\":"
"\"rule_id\":"
"\"trigger\":"
"\"action\":"
"1e400"
"null"
"[[[[[[[["
"{\"a\":{\"a\":"
"\\\""
DICT

cd "$OUT"
if ! ./relay_frames_fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=5 -rss_limit_mb=2048 -max_len=262144 \
     -dict="$OUT/relay.dict" -print_final_stats=1 "$CORPUS" >"$OUT/fuzz.log" 2>&1; then
  tail -n 60 "$OUT/fuzz.log"
  echo "[fuzz_relay] the fuzzer found a failure; reproducer in $OUT (crash-*)"
  exit 1
fi
grep -aE "^stat::number_of_executed_units|^Done" "$OUT/fuzz.log" || true
echo "[fuzz_relay] clean after ${SECONDS_TO_RUN}s"
