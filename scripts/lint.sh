#!/usr/bin/env bash
# Checks the tree's C++ files against .clang-format with clang-format-14.
# Generated files (under build directories) and page scripts are not checked.
#
#   scripts/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- \
  'src/*.cpp' 'src/*.h' 'manifest/*.cpp' 'manifest/*.h' 'icons/*.cpp' 'icons/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'tools/*.cpp' 'tools/*.h')
clang-format-14 --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"
