#!/usr/bin/env bash
# A bounded libFuzzer run of the venue feeds' frame handlers, seeded with
# frames shaped like the venues' own. Built with clang straight from the
# sources it needs (not part of the g++ build); skipped when clang or its
# fuzzing runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz_setup.sh
fuzz_setup fuzz_feeds "${FUZZ_DEFAULT_FLAGS[@]}"

# The handlers, the books and the envelopes; a new venue feed adds its source.
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/feeds_fuzz.cpp \
  src/ws/kraken.cpp src/ws/sfox.cpp src/ws/cryptocom.cpp src/ws/coinbase.cpp src/ws/okx.cpp tests/fuzz/okx_contracts_stub.cpp \
  src/ws/book.cpp src/ws/envelope.cpp src/bridge/mod.cpp \
  src/platform/app_handle.cpp src/platform/json.cpp src/platform/log.cpp src/platform/crypto_crc32.cpp \
  $(pkg-config --cflags --libs fmt simdjson icu-uc) \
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
{"sequence":1,"recipient":"ticker.sfox.btcusd","timestamp":1702000000000000000,"payload":{"amount":"12.5","exchange":"sfox","high":"66000","last":"65000.1","low":"64000","open":"64500","pair":"btcusd","route":"Smart","source":"ticker-info","timestamp":"2024-01-01T00:00:00.000Z","volume":"1234.5","vwap":"64900.2"}}
{"sequence":2,"recipient":"orderbook.sfox.btcusd","timestamp":1702000000000000000,"payload":{"bids":[[65000.0,1.5,"coinbase"],["64999.9","0.2","kraken"]],"asks":[[65000.1,2.0,"bitstamp"]],"market_making":{"bids":[],"asks":[]},"timestamps":{},"lastupdated":1702000000000,"pair":"btcusd","currency":"usd","lastpublished":1702000000000}}
{"payload":{"asks":[["1e999","x"],[1]]},"recipient":"orderbook.sfox.ethusd"}
{"type":"success","sequence":1,"timestamp":1702000000000000000}
{"type":"error","message":"invalid feed name"}
{"id":1587523073344,"method":"public/heartbeat","code":0}
{"id":1,"method":"subscribe","code":0}
{"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","subscription":"ticker.BTC_USDT","channel":"ticker","data":[{"h":"51790.00","l":"47895.50","a":"51174.500000","i":"BTC_USDT","v":"879.82","vv":"45000000.0","oi":"0","c":"0.0337","b":"51170.000000","k":"51174.600000","t":1613580710768}]}}
{"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","subscription":"book.BTC_USDT.10","channel":"book","depth":10,"data":[{"asks":[["30082.5","0.1","1"]],"bids":[["30079.2","0.2","2"]],"t":1654780033786,"u":542048017824}]}}
{"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]},{"name":"level2_batch","product_ids":["BTC-USD"]}]}
{"type":"snapshot","product_id":"BTC-USD","bids":[["10101.10","0.45054140"],["10100.00","2"]],"asks":[["10102.55","0.57753524"]]}
{"type":"l2update","product_id":"BTC-USD","time":"2019-08-14T20:42:27.265Z","changes":[["buy","10101.80000000","0.162567"],["sell","10102.55","0"]]}
{"type":"ticker","sequence":37475248783,"product_id":"ETH-USD","price":"1285.22","open_24h":"1310.79","volume_24h":"245532.79269678","low_24h":"1280.52","high_24h":"1313.8","best_bid":"1285.04","best_ask":"1285.27","side":"buy","time":"2022-10-19T23:28:22.061769Z","trade_id":370843401,"last_size":"11.4396987"}
{"type":"error","message":"Failed to subscribe","reason":"ETH-XYZ is not a valid product"}
{"event":"subscribe","arg":{"channel":"books5","instId":"BTC-USDT"},"connId":"accb8e21"}
{"event":"error","code":"60012","msg":"Invalid request","connId":"a4d3ae55"}
{"arg":{"channel":"books5","instId":"BTC-USDT-SWAP"},"data":[{"asks":[["8476.98","415","0","13"],["8477","7","0","2"]],"bids":[["8476","256","0","12"]],"instId":"BTC-USDT-SWAP","ts":"1597026383085","seqId":123}]}
{"arg":{"channel":"books5","instId":"BTC-USD-SWAP"},"data":[{"asks":[["50000.5","10","0","1"]],"bids":[["0","3","0","1"]],"instId":"BTC-USD-SWAP","ts":"1597026383085"}]}
{"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99","askPx":"9999.99","bidPx":"8888.88","high24h":"10000","low24h":"8888.88","vol24h":"2222","ts":"1597026383085"}]}
{"data":[{"px":"1","sz":"2"}],"arg":{"channel":"trades","instId":"BTC-USDT"}}
SEEDS
# Values nested 20,000 levels deep where each feed passes a venue's value
# on: readers refuse beyond 64 levels, so none is built or copied.
deep="$(printf '%20000s' '' | tr ' ' '[')$(printf '%20000s' '' | tr ' ' ']')"
for frame in \
  '{"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[@]}' \
  '{"data":[@],"arg":{"channel":"trades","instId":"BTC-USDT"}}' \
  '{"recipient":"ticker.sfox.btcusd","payload":@}' \
  '{"payload":{"trades":@},"recipient":"ticker.sfox.btcusd"}' \
  '{"id":@,"method":"public/heartbeat","code":0}' \
  '{"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":@}]}' \
  '{"type":"l2update","product_id":"BTC-USD","changes":@}'; do
  printf '%s' "${frame/@/$deep}" >"$CORPUS/seed_$i.json"
  i=$((i + 1))
done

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
"\"product_id\":"
"\"changes\":"
"\"l2update\""
"\"buy\""
"\"BTC-USD\""
"\"event\":"
"\"arg\":"
"\"instId\":"
"\"books5\""
"\"tickers\""
"\"BTC-USDT-SWAP\""
"\"last\":"
"\"recipient\":"
"\"payload\":"
"\"orderbook.sfox.btcusd\""
"\"ticker.sfox.btcusd\""
"\"result\":"
"\"instrument_name\":"
"\"BTC_USDT\""
"\"public/heartbeat\""
"\"id\":"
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
