#!/usr/bin/env bash
# Shows that the .deb is reproducible: clones one commit twice, into two
# directories of different names and depths, builds the program (no tests,
# no benchmarks) and its .deb in each, and compares the two packages byte for
# byte. On a difference it says where: the package's members, then the files
# of the data archive.
#
#   scripts/reproducible.sh [COMMIT]
#
# COMMIT is HEAD by default; what is not committed is not built. The clones
# are made under TMPDIR and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# It builds a commit, so it needs the tree's history: an unpacked source
# archive has none to build from.
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "reproducible: not a git checkout, nothing to clone; skipped"
  exit 0
fi
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/tamble-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() {
  local tree=$1
  git clone -q --no-checkout "$PWD" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLE_TESTS=OFF -DTAMBLE_BENCH=OFF \
    -DTAMBLE_WERROR=OFF >/dev/null
  cmake --build "$tree/build" -j"$(nproc)" >/dev/null
  (cd "$tree/build" && cpack -G DEB -B "$tree/packages" >"$tree/cpack.log" 2>&1) || { cat "$tree/cpack.log" >&2; exit 1; }
  local debs=("$tree"/packages/*.deb)
  ((${#debs[@]} == 1)) || { echo "expected one .deb in $tree/packages" >&2; exit 1; }
  echo "${debs[0]}"
}

start=$SECONDS
first=$(build "$work/a")
second=$(build "$work/second/clone")
echo "built $(git log -1 --format='%h %s' "$commit") twice in $((SECONDS - start)) s"

if cmp -s "$first" "$second"; then
  echo "reproducible: $(basename "$first") is byte-identical ($(sha256sum <"$first" | cut -c1-16))"
  exit 0
fi

echo "NOT reproducible: the two $(basename "$first") differ" >&2
for side in a b; do
  mkdir -p "$work/cmp/$side"
done
(cd "$work/cmp/a" && ar x "$first")
(cd "$work/cmp/b" && ar x "$second")
ar tv "$first" >"$work/cmp/a.members"
ar tv "$second" >"$work/cmp/b.members"
diff "$work/cmp/a.members" "$work/cmp/b.members" >&2 || true
for member in "$work"/cmp/a/*; do
  cmp "$member" "$work/cmp/b/$(basename "$member")" >&2 || true
done
dpkg-deb -c "$first" >"$work/cmp/a.list"
dpkg-deb -c "$second" >"$work/cmp/b.list"
diff "$work/cmp/a.list" "$work/cmp/b.list" >&2 || true
dpkg-deb -x "$first" "$work/cmp/a/root"
dpkg-deb -x "$second" "$work/cmp/b/root"
diff -r "$work/cmp/a/root" "$work/cmp/b/root" >&2 || true
exit 1
