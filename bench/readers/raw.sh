#!/usr/bin/env bash
# Korvane's RAW reader on a 24-megapixel DNG with a full-size JPEG preview
# (6000 x 4000, photo-like noise written by vips), beside the reader on that
# JPEG alone and vipsthumbnail on the JPEG, each to 160 x 125: wall time and
# peak RSS of a few runs, alternating. The DNG's sensor data is flat (its
# contents cost nothing: only the preview is read).
# Builds what it needs in build-bench (Release, -DCAMTOOLS_BENCH=ON); the
# pictures (about 60 MB) go to a temporary folder that is removed at the end.
#   raw.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-5}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target picture_reader_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

w=6000 h=4000
vips perlin "$tmp/r.v" $w $h --cell-size 500 --uchar --seed 1
vips perlin "$tmp/g.v" $w $h --cell-size 220 --uchar --seed 2
vips perlin "$tmp/b.v" $w $h --cell-size 1200 --uchar --seed 3
vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
vips gaussnoise "$tmp/n.v" $w $h --sigma 6 --mean 0
vips add "$tmp/rgb.v" "$tmp/n.v" "$tmp/sum.v"
vips cast "$tmp/sum.v" "$tmp/c.v" uchar
vips jpegsave "$tmp/c.v" "$tmp/preview.jpg" --Q 92
rm "$tmp"/*.v
PYTHONPATH="$root/tests/support" python3 - "$tmp" $w $h <<'PY'
import sys
import pictures
tmp, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
jpeg = open(tmp + "/preview.jpg", "rb").read()
with open(tmp + "/camera.dng", "wb") as f:
    f.write(pictures.dng(w, h, (w, h, jpeg), orientation=6, sensor=bytes(w * h * 2)))
PY

echo "== preview.jpg ($(stat -c %s "$tmp/preview.jpg") bytes), camera.dng ($(stat -c %s "$tmp/camera.dng") bytes)"
for ((i = 0; i < runs; ++i)); do
  /usr/bin/time -f "  reader, DNG    %e s  %M KB" "$build/bench/readers/picture_reader_bench" "$tmp/camera.dng" >/dev/null
  /usr/bin/time -f "  reader, JPEG   %e s  %M KB" "$build/bench/readers/picture_reader_bench" "$tmp/preview.jpg" >/dev/null
  /usr/bin/time -f "  vipsthumbnail  %e s  %M KB" vipsthumbnail -s '160x125!' "$tmp/preview.jpg" -o "$tmp/thumb.png"
done
