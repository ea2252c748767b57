#!/usr/bin/env bash
# Small files that once cost far more than their size, through the streaming
# readers beside vipsthumbnail, each to 160 x 125: the best wall time and
# the peak RSS of a few runs, as ratios to vipsthumbnail's, and
# the reader's reads of the file. (vipsthumbnail writes its thumbnail without
# the metadata: it cannot write the 7.3 MB EXIF block into a PNG.)
#   a 64 x 48 PNG with a 7.3 MB eXIf chunk (libpng reads its body a byte at
#   a time: from the cursor's window, not a system call each)
#   an interlaced GIF frame of 65535 x 6400 on a 16 x 16 logical screen
#   (only its part on the screen is held)
# Builds what it needs in build-bench (Release, -DCAMTOOLS_BENCH=ON); the
# files go to a temporary folder that is removed at the end.
#   slow_paths.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target picture_reader_bench slow_files >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/bench/readers/slow_files" png-exif 7300000 "$tmp/exif.png"
"$build/bench/readers/slow_files" gif-interlaced 65535 6400 16 16 "$tmp/huge-frame.gif"

# best wall time and its run's peak RSS, of `runs` runs
best() {
  local out=$1
  shift
  local t m bt="" bm=""
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >"$out" 2>/dev/null || true
    read -r t m <"$tmp/t"
    if [ -z "$bt" ] || awk "BEGIN{exit !($t < $bt)}"; then bt=$t bm=$m; fi
  done
  echo "$bt $bm"
}

for f in exif.png huge-frame.gif; do
  echo "== $f ($(stat -c %s "$tmp/$f") bytes)"
  read -r rt rm < <(best "$tmp/reader.out" "$build/bench/readers/picture_reader_bench" "$tmp/$f")
  read -r vt vm < <(best /dev/null vipsthumbnail -s '160x125!' "$tmp/$f" -o "$tmp/thumb.png[strip]")
  echo "  reader         $rt s  $rm KB  ($(sed 's/.*s, //' "$tmp/reader.out"))"
  echo "  vipsthumbnail  $vt s  $vm KB"
  awk -v a="$rt" -v b="$vt" -v c="$rm" -v d="$vm" \
    'BEGIN { printf "  reader / vipsthumbnail: time %.2f x, peak RSS %.2f x\n", (b > 0 ? a / b : 0), c / d }'
done
