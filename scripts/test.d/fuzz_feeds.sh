#!/usr/bin/env bash
# A bounded libFuzzer run of the venue feeds' frame handlers, seeded with
# frames shaped like the venues' own. Built with clang straight from the
# sources it needs (not part of the g++ build); skipped when clang or its
# fuzzing runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${BUILD:-$ROOT/build}"
OUT="$BUILD/fuzz_feeds"
SECONDS_TO_RUN="${HELIX_FUZZ_SECONDS:-60}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "[fuzz_feeds] skipped: clang++ is not installed"
  exit 0
fi
mkdir -p "$OUT"
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$OUT/probe.cpp"
if ! clang++ "${FLAGS[@]}" "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1; then
  echo "[fuzz_feeds] skipped: clang++ cannot link libFuzzer (package libclang-rt-dev)"
  exit 0
fi

# The handlers, the books and the envelopes; a new venue feed adds its source.
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/feeds_fuzz.cpp \
  src/ws/kraken.cpp src/ws/book.cpp src/ws/envelope.cpp src/bridge/mod.cpp \
  src/platform/app_handle.cpp src/platform/json.cpp \
  $(pkg-config --cflags --libs fmt simdjson) \
  -o "$OUT/feeds_fuzz"

CORPUS="$OUT/corpus"
mkdir -p "$CORPUS"
i=0
while IFS= read -r frame; do
  [ -n "$frame" ] || continue
  printf '%s' "$frame" >"$CORPUS/seed_$i.json"
  i=$((i + 1))
done <<'SEEDS'
{"method":"subscribe","result":{"channel":"book","depth":25,"symbol":"BTC/USD"},"success":true,"time_in":"2024-01-01T00:00:00.000000Z","time_out":"2024-01-01T00:00:00.000100Z"}
{"method":"subscribe","error":"Currency pair not supported DOGE/USD","success":false}
{"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","bid":65000.0,"bid_qty":0.5,"ask":65000.1,"ask_qty":1.2,"last":65000.1,"volume":1234.5,"vwap":64900.2,"low":64000.0,"high":66000.0,"change":100.0,"change_pct":0.15}]}
{"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":65000.0,"qty":1.5},{"price":64999.9,"qty":0.2}],"asks":[{"price":65000.1,"qty":2.0},{"price":65000.2,"qty":0.7}],"checksum":2439117997}]}
{"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":64999.9,"qty":0.0},{"price":64999.5,"qty":3.1}],"asks":[],"checksum":1234,"timestamp":"2024-01-01T00:00:01.000000Z"}]}
{"channel":"book","type":"update","data":[{"symbol":"ETH/USD","bids":[{"price":3000.12345678901,"qty":"1"}],"asks":[{"price":1e400,"qty":1}]}]}
{"channel":"heartbeat"}
{"method":"pong","time_in":"2024-01-01T00:00:00.000000Z","time_out":"2024-01-01T00:00:00.000100Z"}
{"channel":"status","type":"update","data":[{"api_version":"v2","system":"online","version":"2.0.0"}]}
SEEDS

cat >"$OUT/feeds.dict" <<'DICT'
"\"method\":"
"\"subscribe\""
"\"success\":"
"\"error\":"
"\"channel\":"
"\"ticker\""
"\"book\""
"\"type\":"
"\"snapshot\""
"\"update\""
"\"data\":"
"\"symbol\":"
"\"BTC/USD\""
"\"ETH/USD\""
"\"bids\":"
"\"asks\":"
"\"price\":"
"\"qty\":"
"\"last\":"
"1e400"
"-0.0"
"0.00000000005"
"null"
"true"
"false"
DICT

cd "$OUT"
if ! ./feeds_fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
     -dict="$OUT/feeds.dict" -print_final_stats=1 "$CORPUS" >"$OUT/fuzz.log" 2>&1; then
  tail -n 60 "$OUT/fuzz.log"
  echo "[fuzz_feeds] the fuzzer found a failure; reproducer in $OUT (crash-*)"
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "$OUT/fuzz.log" || true
echo "[fuzz_feeds] clean after ${SECONDS_TO_RUN}s"
