#!/usr/bin/env bash
# The streaming PNG reader on photo-like pictures (perlin noise in three
# bands plus grain, written by vips) of 8000 x 8000 and 20000 x 20000, and an
# interlaced 8000 x 8000, beside vipsthumbnail and gdk-pixbuf, each to
# 160 x 125: wall time and peak RSS of a few runs, alternating.
# Builds what it needs in build-bench (Release, -DCAMTOOLS_BENCH=ON); the
# pictures (about 1.2 GB) go to a temporary folder that is removed at the end.
#   run.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target picture_reader_bench pixbuf_scale_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A w x w RGB picture: noise of three cell sizes, one a band, plus grain.
picture() {
  local w=$1 out=$2
  shift 2
  vips perlin "$tmp/r.v" "$w" "$w" --cell-size $((w / 11)) --uchar --seed 1
  vips perlin "$tmp/g.v" "$w" "$w" --cell-size $((w / 27)) --uchar --seed 2
  vips perlin "$tmp/b.v" "$w" "$w" --cell-size $((w / 5)) --uchar --seed 3
  vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
  rm "$tmp/r.v" "$tmp/g.v" "$tmp/b.v"
  vips gaussnoise "$tmp/n.v" "$w" "$w" --sigma 6 --mean 0
  vips add "$tmp/rgb.v" "$tmp/n.v" "$tmp/sum.v"
  rm "$tmp/rgb.v" "$tmp/n.v"
  vips cast "$tmp/sum.v" "$tmp/c.v" uchar
  rm "$tmp/sum.v"
  vips pngsave "$tmp/c.v" "$out" --compression 6 "$@"
  rm "$tmp/c.v"
}

picture 8000 "$tmp/8000.png" --filter all
vips pngsave "$tmp/8000.png" "$tmp/8000i.png" --compression 6 --interlace
picture 20000 "$tmp/20000.png"

for f in 8000.png 8000i.png 20000.png; do
  echo "== $f ($(stat -c %s "$tmp/$f") bytes)"
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -f "  reader         %e s  %M KB" "$build/bench/readers/picture_reader_bench" "$tmp/$f" >/dev/null
    /usr/bin/time -f "  vipsthumbnail  %e s  %M KB" vipsthumbnail -s '160x125!' "$tmp/$f" -o "$tmp/thumb.png"
    /usr/bin/time -f "  gdk-pixbuf     %e s  %M KB" "$build/bench/readers/pixbuf_scale_bench" "$tmp/$f" >/dev/null
  done
done

# The RAW reader on a camera DNG with a full-size preview.
bash "$root/bench/readers/raw.sh" "$runs"

# Small files that once took far more time or memory than their size.
bash "$root/bench/readers/slow_paths.sh" "$runs"
