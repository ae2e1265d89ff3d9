#!/usr/bin/env bash
# A bounded libFuzzer run of the reply readers of the three language-model
# clients, seeded with replies shaped like the providers' own. Built with
# clang straight from the sources it needs (not part of the g++ build);
# skipped when clang or its fuzzing runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz_setup.sh
fuzz_setup fuzz_ai "${FUZZ_DEFAULT_FLAGS[@]}"

# The readers and builders of the clients; what they would send with is
# stubbed (tests/fuzz/ai_fuzz_stubs.cpp).
clang++ "${FLAGS[@]}" -I src -I tests -include src/pch.hpp \
  tests/fuzz/ai_replies_fuzz.cpp tests/fuzz/ai_fuzz_stubs.cpp \
  src/ai/claude.cpp src/ai/openai.cpp src/ai/gemini.cpp src/ai/loop_read.cpp src/platform/json.cpp src/platform/log.cpp \
  $(pkg-config --cflags --libs fmt) \
  -o "$OUT/ai_replies_fuzz"

# Seeds: a status byte ("0" is 200, "5" is 400), then a reply body.
CORPUS="$OUT/corpus"
mkdir -p "$CORPUS"
i=0
while IFS= read -r seed; do
  [ -n "$seed" ] || continue
  printf '%s' "$seed" >"$CORPUS/seed_$i"
  i=$((i + 1))
done <<'SEEDS'
0{"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4-8","content":[{"type":"text","text":"Checking."},{"type":"tool_use","id":"toolu_01","name":"get_price","input":{"pair":"btcusd"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":10,"output_tokens":5}}
0{"id":"msg_02","type":"message","role":"assistant","content":[{"type":"text","text":"BTC is at 50,000."}],"stop_reason":"end_turn"}
0{"content":[{"type":"text","text":"  "}],"stop_reason":"max_tokens"}
6{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"},"request_id":"req_01"}
0{"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_price","arguments":"{\"pair\":\"btcusd\"}"}},{"id":"call_2","type":"function","function":{"name":"show_chart","arguments":"{\"pair\": \"bt"}}]},"finish_reason":"tool_calls"}]}
0{"choices":[{"index":0,"message":{"role":"assistant","content":"Done."},"finish_reason":"stop"}]}
0{"choices":[]}
7{"error":{"message":"Rate limit reached","type":"requests","param":null,"code":"rate_limit_exceeded"}}
0{"candidates":[{"content":{"role":"model","parts":[{"text":"Let me look."},{"functionCall":{"name":"get_price","args":{"pair":"btcusd"}},"thoughtSignature":"abc"}]},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":1}}
0{"candidates":[{"content":{},"finishReason":"MALFORMED_FUNCTION_CALL","index":0}]}
0{"promptFeedback":{"blockReason":"OTHER"}}
5{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[]}}
8<html><body>502 Bad Gateway</body></html>
SEEDS

cat >"$OUT/ai.dict" <<'DICT'
"\"content\":"
"\"type\":"
"\"text\""
"\"tool_use\""
"\"stop_reason\":"
"\"input\":"
"\"choices\":"
"\"message\":"
"\"finish_reason\":"
"\"tool_calls\""
"\"function\":"
"\"arguments\":"
"\"candidates\":"
"\"parts\":"
"\"functionCall\":"
"\"args\":"
"\"finishReason\":"
"\"MALFORMED_FUNCTION_CALL\""
"\"error\":"
"null"
"[[[[[[[["
"\\u0000"
DICT

cd "$OUT"
if ! ./ai_replies_fuzz -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -max_len=65536 \
     -dict="$OUT/ai.dict" -print_final_stats=1 "$CORPUS" >"$OUT/fuzz.log" 2>&1; then
  tail -n 60 "$OUT/fuzz.log"
  echo "[fuzz_ai] the fuzzer found a failure; reproducer in $OUT (crash-*)"
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "$OUT/fuzz.log" || true
echo "[fuzz_ai] clean after ${SECONDS_TO_RUN}s"
