#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, shell and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
# build/ is shared with scripts/run.sh: the options are set every time.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_TESTS=ON -DTAMBLE_BENCH=ON -DTAMBLE_WERROR=ON >/dev/null
# The lint before the build: clang-format, then clang-tidy over the compile
# database just configured (it generates the embedded scripts, and compiles
# nothing).
scripts/lint.sh
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# --- Fuzzing: each libFuzzer target for 8 seconds over its seed corpus
# (clang-14, ASan + UBSan, build dir build-fuzz).
fuzz/run.sh -t 8

# --- Sanitizers: unit and shell tests and the start-up end-to-end cases
# built with ASan + UBSan (clang-14, build dir build-asan).
scripts/sanitize.sh

# --- Reproducibility: the commit's .deb, built in two fresh clones, is the
# same bytes (two builds of the program alone).
scripts/reproducible.sh
