#!/usr/bin/env bash
# The TIFF reader making a 160 x 125 thumbnail of big photo-like RGB LZW
# TIFFs (strips, 256 x 256 tiles, one strip), beside `vipsthumbnail -s
# 160x125!` and gdk-pixbuf (whole decode, then its scaler): wall time and
# peak RSS from /usr/bin/time, the best of a few runs each.
# Needs: libvips-tools, time. Builds in build-bench (Release).
#   run.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target tiff_reader_bench >/dev/null
bench=$build/bench/tiff/tiff_reader_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "seconds peak-KiB" of the best run (by time).
measure() {
  local best="" line
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed"; return; }
    line=$(cat "$work/time")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best=$line; fi
  done
  echo "$best"
}

fmt() { [ "$1" = failed ] && echo failed || awk '{printf "%.2f s %6.0f MiB", $1, $2/1024}' <<<"$1"; }

printf '%-22s %-22s %-22s %-22s\n' picture ours vipsthumbnail gdk-pixbuf
for spec in "strips 8000 6000" "strips 8000 8000" "tiles 8000 6000" "tiles 8000 8000" "onestrip 8000 6000"; do
  set -- $spec
  file=$work/$1-$2x$3.tif
  "$bench" write "$1" "$2" "$3" "$file"
  ours=$(measure "$bench" ours "$file")
  vips=$(measure vipsthumbnail -s '160x125!' "$file" -o "$work/out.png")
  pixbuf=$(measure "$bench" pixbuf "$file")
  printf '%-22s %-22s %-22s %-22s\n' "$1 $2x$3" "$(fmt "$ours")" "$(fmt "$vips")" "$(fmt "$pixbuf")"
  rm -f "$file"
done
