#!/usr/bin/env bash
# A bounded libFuzzer run over what a phone sends the bridge: targets against
# the route table, order and rule bodies, subscribe messages. Built with clang
# straight from the sources it needs; skipped when clang or its fuzzing
# runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Without UBSan: clang 14 cannot assemble its checks inside coroutines (the
# route table's handlers are coroutines).
source scripts/fuzz_setup.sh
fuzz_setup fuzz_bridge -std=c++20 -g -O1 -fsanitize=fuzzer,address

# shellcheck disable=SC2046
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/bridge_fuzz.cpp \
  src/bridge/server_payloads.cpp src/bridge/stream_frames.cpp src/platform/http_server_routes.cpp \
  src/watcher/types.cpp src/platform/cron.cpp src/watcher/types_json.cpp src/watcher/json_rules.cpp \
  src/watcher/json_rules_text.cpp src/watcher/json_rules_value.cpp \
  src/platform/json.cpp src/helix/platform.cpp src/platform/log.cpp src/platform/json_reader.cpp src/platform/json_write.cpp \
  $(pkg-config --cflags --libs fmt icu-uc) -lboost_url -pthread \
  -o "$OUT/bridge_fuzz"

CORPUS="$OUT/corpus"
mkdir -p "$CORPUS"
printf '\x00GET\n/status' >"$CORPUS/route_status"
printf '\x00PUT\n/rules/m1-2?x=1' >"$CORPUS/route_rule"
printf '\x00GET\n/rules/%%FF/toggle' >"$CORPUS/route_bad"
printf '\x01{"name":"n","lp":"okx","pair":"BTC-USD","trigger":{"type":"change_pct_up","value":5},"action":{"side":"buy","size":1,"size_unit":"quote","order_type":"market"},"one_shot":true}' >"$CORPUS/rule"
printf '\x01["n",null,"P",["price_above",1],["sell",2]]' >"$CORPUS/rule_array"
printf '\x02{"active":true}' >"$CORPUS/toggle"
printf '\x03{"lp":"okx","pair":"BTC-USD","side":"buy","size":50,"size_unit":"quote"}' >"$CORPUS/order"
printf '\x04{"type":"subscribe","channels":[{"lp":"okx","pairs":["BTC-USDT","ÉTH",5]}]}' >"$CORPUS/subscribe"

cd "$OUT"
if ! ./bridge_fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
     -print_final_stats=1 "$CORPUS" >"$OUT/fuzz.log" 2>&1; then
  tail -n 60 "$OUT/fuzz.log"
  echo "[fuzz_bridge] the fuzzer found a failure; reproducer in $OUT (crash-*)"
  exit 1
fi
grep -aE "^stat::number_of_executed_units|^Done" "$OUT/fuzz.log" || true
echo "[fuzz_bridge] clean after ${SECONDS_TO_RUN}s"
