#!/usr/bin/env bash
# The TIFF reader on every core this machine gives it, on four (taskset -c
# 0-3) and on one (taskset -c 0), beside the single-thread floor: libtiff
# decoding every strip or tile of the file one after the other, on one
# core, and nothing else.
# 8000 x 8000 photo-like RGB LZW pictures, in strips and in 256 x 256 tiles;
# the best of a few runs each (the seconds each job measures of its own
# decode), and ours as a ratio to the floor ("-": fewer than four CPUs).
# Needs: util-linux (taskset). Builds in build-bench (Release).
#   cores.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-5}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target tiff_reader_bench >/dev/null
bench=$build/bench/tiff/tiff_reader_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fewest seconds of `runs` runs of the command.
best() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$("$@") || { echo failed; return; }
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
  done
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a == "failed" || b == "failed") print "-"; else printf "%.2f", a/b }'; }

echo "CPUs this process may use: $(nproc)"
printf '%-16s %-10s %-10s %-10s %-10s %-10s %-10s %-10s\n' picture floor all-cores 4-cores 1-core all/floor \
  4/floor 1/floor
for kind in strips tiles; do
  file=$work/$kind.tif
  "$bench" write "$kind" 8000 8000 "$file"
  floor=$(best taskset -c 0 "$bench" floor "$file")
  all=$(best "$bench" ours "$file")
  four=failed
  [ "$(nproc)" -ge 4 ] && four=$(best taskset -c 0-3 "$bench" ours "$file")
  one=$(best taskset -c 0 "$bench" ours "$file")
  printf '%-16s %-10s %-10s %-10s %-10s %-10s %-10s %-10s\n' "$kind 8000x8000" "$floor" "$all" "$four" "$one" \
    "$(ratio "$all" "$floor")" "$(ratio "$four" "$floor")" "$(ratio "$one" "$floor")"
  rm -f "$file"
done
