#!/usr/bin/env bash
# A phone's session with the bridge, spoken by curl over loopback: pair,
# read status, manage a rule, place a (dry-run) order, read the snapshot,
# and be refused without the token.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${BUILD:-$PWD/build}"
HOST="$BUILD/tests/bridge_host"
if [ ! -x "$HOST" ]; then
  echo "[bridge_curl] FAILED: $HOST was not built"
  exit 1
fi
WORK="$(mktemp -d /tmp/helix-bridge-XXXXXX)"
mkfifo "$WORK/in"
"$HOST" <"$WORK/in" >"$WORK/out" 2>"$WORK/err" &
HOST_PID=$!
exec 3>"$WORK/in"
trap 'exec 3>&-; wait "$HOST_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -s "$WORK/out" ] && break; sleep 0.1; done
read -r PORT TOKEN <"$WORK/out"
BASE="http://127.0.0.1:$PORT"
AUTH="Authorization: Bearer $TOKEN"
fail() { echo "[bridge_curl] FAILED: $*"; exit 1; }

code=$(curl -s -o /dev/null -w '%{http_code}' "$BASE/status")
[ "$code" = 401 ] || fail "status without a token answered $code"
curl -sf -H "$AUTH" "$BASE/status" | grep -q '"version":"0.1.2"' || fail "status"
id=$(curl -sf -H "$AUTH" -H 'Content-Type: application/json' \
  -d '{"name":"dip","pair":"BTC-USD","trigger":{"type":"price_below","value":50000},"action":{"side":"buy","size":1}}' \
  "$BASE/rules" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
[ -n "$id" ] || fail "rule creation"
curl -sf -H "$AUTH" "$BASE/rules" | grep -q "\"id\":\"$id\"" || fail "rule list"
curl -sf -H "$AUTH" -H 'Content-Type: application/json' -d '{"active":false}' \
  "$BASE/rules/$id/toggle" | grep -q '"active":false' || fail "toggle"
code=$(curl -s -o "$WORK/order" -w '%{http_code}' -H "$AUTH" -H 'Content-Type: application/json' \
  -d '{"lp":"okx","pair":"BTC-USDT","side":"buy","size":1}' "$BASE/order")
[ "$code" = 200 ] && grep -q '"simulated":true' "$WORK/order" || fail "dry-run order answered $code $(cat "$WORK/order")"
curl -sf -H "$AUTH" "$BASE/snapshot" | grep -q '"schema_version":1' || fail "snapshot"
curl -sf -H "$AUTH" -X DELETE "$BASE/rules/$id" | grep -q "\"id\":\"$id\"" || fail "delete"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "$AUTH" "$BASE/nowhere")
[ "$code" = 404 ] || fail "unknown path answered $code"
echo "[bridge_curl] a curl session paired, read, managed a rule and ordered"
