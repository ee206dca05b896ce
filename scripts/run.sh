#!/usr/bin/env bash
# Sets up, builds and starts the program (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# build/ is shared with scripts/test.sh: the options are set every time.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_TESTS=OFF -DTAMBLE_BENCH=OFF -DTAMBLE_WERROR=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tamble-desktop
exec build/tamble-desktop "$@"
