# Sourced by the bounded fuzz steps in scripts/test.d, from the repository's
# top folder. `fuzz_setup NAME [clang flags...]` sets ROOT, BUILD, OUT,
# SECONDS_TO_RUN and FLAGS for the step, or ends it with its skip line where
# clang or its fuzzing runtime is missing, probed with an empty target.

# What most targets build with; the bridge's coroutines need fewer checks.
FUZZ_DEFAULT_FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

fuzz_setup() {
  local name="$1"
  shift
  ROOT="$PWD"
  BUILD="$(realpath -m "${BUILD:-$ROOT/build}")"
  OUT="$BUILD/$name"
  SECONDS_TO_RUN="${HELIX_FUZZ_SECONDS:-60}"
  FLAGS=("$@")
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "[$name] skipped: clang++ is not installed"
    exit 0
  fi
  mkdir -p "$OUT"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$OUT/probe.cpp"
  if ! clang++ "${FLAGS[@]}" "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1; then
    echo "[$name] skipped: clang++ cannot link libFuzzer (package libclang-rt-dev)"
    exit 0
  fi
}
