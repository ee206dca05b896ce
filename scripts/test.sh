#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, shell and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# The format check first: it takes seconds.
scripts/lint.sh
# build/ is shared with scripts/run.sh: the options are set every time.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_TESTS=ON -DTAMBLE_BENCH=ON -DTAMBLE_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# --- Fuzzing: each libFuzzer target for 8 seconds over its seed corpus
# (clang-14, ASan + UBSan, build dir build-fuzz).
fuzz/run.sh -t 8

# --- Sanitizers: unit and shell tests and the start-up end-to-end cases
# built with ASan + UBSan (clang-14, build dir build-asan).
scripts/sanitize.sh
