#!/usr/bin/env bash
# A bounded libFuzzer run of the rule-list reader, seeded from the golden rule
# files. Built with clang straight from the sources it needs (not part of the
# g++ build); skipped when clang or its fuzzing runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz_setup.sh
fuzz_setup fuzz_rules "${FUZZ_DEFAULT_FLAGS[@]}"

# shellcheck disable=SC2046
# The shared precompiled header is force-included, as the CMake build does.
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/rules_fuzz.cpp \
  src/watcher/types.cpp src/platform/cron.cpp src/watcher/types_json.cpp src/watcher/json_rules.cpp \
  src/watcher/json_rules_text.cpp src/watcher/json_rules_value.cpp src/platform/json.cpp src/helix/platform.cpp src/platform/json_reader.cpp \
  $(pkg-config --cflags --libs icu-uc fmt) \
  -o "$OUT/rules_fuzz"

# Seeds: the golden lists, and each of their rules on its own.
CORPUS="$OUT/corpus"
mkdir -p "$CORPUS"
cp tests/watcher/golden/*.json "$CORPUS/"
printf '[]' >"$CORPUS/empty.json"
printf '[["a","n","t",true,false,"",null,{"asset":"X","condition":"c","value":1,"line":[[1,2],[3,4]]}]]' \
  >"$CORPUS/positional.json"

# Keys and tokens the mutator would take long to find by itself.
cat >"$OUT/rules.dict" <<'DICT'
"\"id\":"
"\"name\":"
"\"type\":"
"\"active\":"
"\"one_shot\":"
"\"createdAt\":"
"\"trigger\":"
"\"line\":"
"\"from\":"
"\"indicator\":"
"\"spread\":"
"\"event\":"
"\"pnl_trigger\":"
"\"schedule\":"
"\"price_guard\":"
"\"action\":"
"\"wallet_swap\":"
"\"orders\":"
"\"triggeredAt\":"
"\"lastTriggerPrice\":"
"\"chain_id\":"
"\"slippage_bps\":"
"null"
"true"
"false"
"\\u"
"\\ud83d\\ude00"
"1e400"
"18446744073709551616"
"-9223372036854775809"
DICT

cd "$OUT"
if ! ./rules_fuzz -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -max_len=65536 \
     -dict="$OUT/rules.dict" -print_final_stats=1 "$CORPUS" >"$OUT/fuzz.log" 2>&1; then
  tail -n 60 "$OUT/fuzz.log"
  echo "[fuzz_rules] the fuzzer found a failure; reproducer in $OUT (crash-*)"
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "$OUT/fuzz.log" || true
echo "[fuzz_rules] clean after ${SECONDS_TO_RUN}s"
