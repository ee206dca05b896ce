#!/usr/bin/env bash
# Checks the tree's C++ files: their format against .clang-format with
# clang-format-14, then every compiled file against .clang-tidy with
# clang-tidy-14, in parallel. A difference or a finding fails it.
# Generated files (under build directories) and page scripts are not checked.
#
#   scripts/lint.sh [-j JOBS]
#
# JOBS is the number of clang-tidy processes (default: the number of
# processors). clang-tidy reads the compile database of the build directory
# TAMBLE_LINT_BUILD_DIR, by default build, which has to be configured with
# the tests and the benchmarks (scripts/test.sh does that first); it is
# configured here if it is not yet. Only the embedded page scripts are
# generated here, nothing is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
while getopts "j:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j JOBS]" >&2; exit 2 ;;
  esac
done

# The tree's files whose names match, found without git, so that a tree with
# no .git (an unpacked source archive) is checked too; build directories
# (those with a CMakeCache.txt, and every CMakeFiles) and hidden directories
# are left out.
tree_files() {
  local names=() p
  for p in "$@"; do names+=(-o -name "$p"); done
  find . -mindepth 1 -type d \( -name '.*' -o -name CMakeFiles -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
    -o -type f \( "${names[@]:1}" \) -printf '%P\n' | LC_ALL=C sort
}

mapfile -t files < <(tree_files '*.cpp' '*.h' | grep -E '^(src|manifest|icons|tests|bench|fuzz|tools)/')
clang-format-14 --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"

build_dir=${TAMBLE_LINT_BUILD_DIR:-build}
if [ ! -f "$build_dir/compile_commands.json" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_TESTS=ON -DTAMBLE_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" --target tamble_generated >/dev/null

# Every source file of the tree is in the database (the fuzz targets' too,
# as a target that is not built by default), or the build is configured
# without some of them.
root=$(pwd)
mapfile -t sources < <(tree_files '*.cpp' '*.c')
mapfile -t known < <(sed -n 's/^  "file": "\(.*\)"$/\1/p' "$build_dir/compile_commands.json" | sort -u)
missing=$(comm -23 <(printf "$root/%s\n" "${sources[@]}" | sort -u) <(printf '%s\n' "${known[@]}"))
if [ -n "$missing" ]; then
  echo "not in the compile database of $build_dir (configure it with TAMBLE_TESTS=ON and TAMBLE_BENCH=ON):" >&2
  echo "$missing" >&2
  exit 2
fi

# Each file's findings are printed together once it is done; clang-tidy's
# counts of the warnings it suppressed (those of other libraries) are not.
tidy_file() {
  local out
  if ! out=$(clang-tidy-14 -p "$build_dir" --quiet "$1" 2>&1); then
    grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' <<<"$out" || true
    return 1
  fi
}
export -f tidy_file
export build_dir
start=$SECONDS
if ! printf "$root/%s\0" "${sources[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_file "$1"' _; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: ${#sources[@]} files clean in $((SECONDS - start))s"
