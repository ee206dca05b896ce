#!/usr/bin/env bash
# Builds the program, its unit tests and its shell tests with AddressSanitizer
# and UndefinedBehaviorSanitizer (clang-14, so the clang build is checked too)
# in build-asan, then runs the unit tests, the shell tests, the start-up
# end-to-end cases, those of a hostile page and those of a page that closes
# its own window against the sanitized binary.
# Any sanitizer report fails the run: UBSan stops at its first report, ASan
# at any memory error, and LeakSanitizer checks every test process that exits
# through exit().
#
#   scripts/sanitize.sh [extra ctest arguments]
#
# The build directory is TAMBLE_ASAN_BUILD_DIR, by default build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TAMBLE_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_SANITIZE=ON -DTAMBLE_BENCH=OFF -DTAMBLE_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The e2e cases take the sanitized binary through TAMBLE_BINARY, which CTest
# sets to this build's tamble-desktop.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -L '^(unit|shell)$' "$@"
ctest --test-dir "$build_dir" --output-on-failure -j3 -R '^e2e\.(test_startup|test_hostile_page|test_page_closes_window)$' "$@"
