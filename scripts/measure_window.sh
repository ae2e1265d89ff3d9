#!/usr/bin/env bash
# Start-up time and memory of the real window against a bare WebKit window
# on the same machine: process start to the first painted frame of the
# interface (after its start-up calls to the core), and the PSS of the whole
# process tree (web and network processes included) once it has painted.
# Runs each RUNS times (default 5) under one Xvfb, so the X server's own
# start is not counted. Reported, not a test.
#   scripts/measure_window.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-$PWD/build}"
RUNS="${RUNS:-5}"

if [ -z "${HELIX_MEASURE_INNER:-}" ]; then
  exec env HELIX_MEASURE_INNER=1 xvfb-run -a bash "$0" "$BUILD"
fi

# HELIX_APP measures another build of the app against the same bare window.
APP="${HELIX_APP:-$(cat "$BUILD/zavro-helix.path")}"
BARE="$BUILD/bench/bench_bare_webkit"
[ -x "$BARE" ] || BARE="$(find "$BUILD" -name bench_bare_webkit -type f | head -n1)"
WORK="$(mktemp -d /tmp/helix-measure-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

now_ms() { date +%s%3N; }

# PSS in kB of a process and all its descendants.
tree_pss() {
  local pids=("$1") all=() p kids total=0
  while ((${#pids[@]})); do
    p="${pids[0]}"; pids=("${pids[@]:1}"); all+=("$p")
    kids="$(cat /proc/"$p"/task/*/children 2>/dev/null || true)"
    for k in $kids; do pids+=("$k"); done
  done
  for p in "${all[@]}"; do
    v="$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# Waits for a line matching $2 in file $1; prints it.
wait_line() {
  for _ in $(seq 1 600); do
    if line="$(grep -m1 "$2" "$1" 2>/dev/null)"; then echo "$line"; return 0; fi
    sleep 0.05
  done
  return 1
}

# One run of `kind`; sets RESULT to "first-paint ready pss" in ms and kB, or
# to "failed" when the run did not paint. Each run has its own log and ends
# (or is ended) before the next starts, so no run can read another's output.
RESULT=""
measure() {  # kind run
  local kind="$1" run="$2" out="$WORK/$1-$2.log" start pid line painted ready origin pss
  rm -rf "$WORK/data" "$WORK/home"; mkdir -p "$WORK/data/com.zavro.helix" "$WORK/home"
  echo '{"onboarding_done": true}' >"$WORK/data/com.zavro.helix/settings.json"
  start="$(now_ms)"
  if [ "$kind" = app ]; then
    HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" HELIX_E2E_SCRIPT="$PWD/bench/interface_paint.js" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" NO_AT_BRIDGE=1 "$APP" >"$out" 2>&1 &
    pid=$!
    line="$(wait_line "$out" '"step":"painted"')" || line=""
  else
    HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
      NO_AT_BRIDGE=1 "$BARE" 3 >"$out" 2>&1 &
    pid=$!
    line="$(wait_line "$out" '^\[bare\] painted')" || line=""
  fi
  if [ -n "$line" ] && [ "$kind" = app ]; then
    painted="$(sed -nE 's/.*"ms":([0-9]+).*/\1/p' <<<"$line")"
    ready="$(sed -nE 's/.*"ready_ms":([0-9]+).*/\1/p' <<<"$line")"
    origin="$(sed -nE 's/.*"origin":([0-9]+).*/\1/p' <<<"$line")"
  elif [ -n "$line" ]; then
    painted="${line##* }"
    ready="$painted"
    origin="$start"
  fi
  if [ -z "$line" ] || ! [[ "$painted" =~ ^[0-9]+$ && "$ready" =~ ^[0-9]+$ ]] ||
     ((painted < start || ready < start)); then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "[measure] $kind run $run: FAILED, no paint reported; its log:" >&2
    tail -n 5 "$out" | sed 's/^/[measure]   /' >&2
    RESULT="failed"
    return 0
  fi
  if [ "$kind" = app ]; then
    echo "[measure] app: page started $((origin - start)) ms after the process" >&2
    if [ "$run" = 1 ]; then grep -m1 'painted by the CPU' "$out" | sed 's/^/[measure] app: /' >&2 || true; fi
  fi
  sleep 1  # let the web process settle before reading memory
  pss="$(tree_pss "$pid")"
  wait "$pid" || true
  RESULT="$((painted - start)) $((ready - start)) $pss"
}

# Bare and app runs alternate, so a busy moment of the machine hits both.
# The machine's load goes with the figures: other work on it moves them.
echo "[measure] load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times readies mems counts failures
for i in $(seq 1 "$RUNS"); do
  for kind in bare app; do
    measure "$kind" "$i"
    if [ "$RESULT" = failed ]; then
      failures[$kind]=$(( ${failures[$kind]:-0} + 1 ))
      echo "[measure] $kind run $i: failed (did not paint)"
      continue
    fi
    read -r t r m <<<"$RESULT"
    times[$kind]+="$t "; readies[$kind]+="$r "; mems[$kind]+="$m "
    counts[$kind]=$(( ${counts[$kind]:-0} + 1 ))
    echo "[measure] $kind run $i: first paint ${t} ms, painted with the core's answers ${r} ms, PSS $((m / 1024)) MB"
  done
done
for kind in bare app; do
  if [ -z "${counts[$kind]:-}" ]; then
    echo "[measure] $kind: every run failed"
    exit 1
  fi
done
median() { local n; n="$(printf '%s\n' $1 | wc -l)"; printf '%s\n' $1 | sort -n | sed -n "$(( (n + 1) / 2 ))p"; }
for kind in bare app; do
  echo "[measure] $kind: ${counts[$kind]} runs painted, ${failures[$kind]:-0} failed"
  echo "[measure] $kind: median first paint $(median "${times[$kind]}") ms," \
    "with the core's answers $(median "${readies[$kind]}") ms; median PSS $(( $(median "${mems[$kind]}") / 1024 )) MB"
done
echo "[measure] load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "[measure] app / bare: first paint $(ratio "$(median "${times[app]}")" "$(median "${times[bare]}")")x," \
  "with the core's answers $(ratio "$(median "${readies[app]}")" "$(median "${readies[bare]}")")x," \
  "PSS $(ratio "$(median "${mems[app]}")" "$(median "${mems[bare]}")")x"
