#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build directory and runs each one
# briefly over its seed corpus.
#
#   fuzz/run.sh [-t SECONDS] [TARGET...]
#
# SECONDS is the time of each target (default 8). TARGET is a name such as
# "url" or "ipc_request" (default: all). New inputs go to a scratch corpus
# that is removed at the end; the committed seeds are only read. A crash,
# a leak, a sanitizer report or a slow input fails the run, and the input
# is kept under BUILD_DIR/artifacts/TARGET/. The build directory is
# TAMBLE_FUZZ_BUILD_DIR, by default build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=8
while getopts "t:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

all_targets=(url url_pattern glob semver window_state ipc_request post_message)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

build_dir=${TAMBLE_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_FUZZ=ON \
  -DTAMBLE_TESTS=OFF -DTAMBLE_BENCH=OFF -DTAMBLE_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tamble_fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  binary="$build_dir/fuzz/${t}_fuzz"
  seeds="fuzz/corpus/$t"
  artifacts="$build_dir/artifacts/$t"
  [ -x "$binary" ] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$scratch/$t" "$artifacts"
  log="$scratch/$t.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$scratch/$t" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "fuzz $t: ok, ${runs:-?} runs in ${seconds}s, $cov"
  else
    echo "fuzz $t: FAILED (input kept in $artifacts)" >&2
    tail -n 60 "$log" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
