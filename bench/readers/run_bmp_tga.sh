#!/usr/bin/env bash
# The BMP and TGA readers of our own on 8000 x 8000 pictures beside
# vipsthumbnail (which reads both through ImageMagick) and gdk-pixbuf, each
# to 160 x 125: the best wall time and the peak RSS of a few runs,
# alternating, and the reader's as ratios to vipsthumbnail's.
#   24-bit BMP, bottom-up (rows read backwards a band at a time)
#   32-bit BMP with an alpha mask (V5 header), at 3/4 opacity
#   RLE8 BMP of the picture cut to 216 colours, bottom-up (two passes over
#   the packets)
#   24-bit TGA and its RLE form, bottom-up
# Builds what it needs in build-bench (Release, -DCAMTOOLS_BENCH=ON); the
# pictures (about 1 GB) go to a temporary folder that is removed at the end.
#   run_bmp_tga.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-3}
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j3 --target picture_reader_bench pixbuf_scale_bench raster_writer >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Photo-like noise of three cell sizes plus grain, as run.sh makes it.
w=8000
vips perlin "$tmp/r.v" $w $w --cell-size $((w / 11)) --uchar --seed 1
vips perlin "$tmp/g.v" $w $w --cell-size $((w / 27)) --uchar --seed 2
vips perlin "$tmp/b.v" $w $w --cell-size $((w / 5)) --uchar --seed 3
vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
vips gaussnoise "$tmp/n.v" $w $w --sigma 6 --mean 0
vips add "$tmp/rgb.v" "$tmp/n.v" "$tmp/sum.v"
vips cast "$tmp/sum.v" "$tmp/c.v" uchar
vips ppmsave "$tmp/c.v" "$tmp/p.ppm"
rm "$tmp"/*.v
# ImageMagick cannot write them at this size within its resource limits.
for kind in bmp24 bmp32a bmp-rle8 tga24 tga-rle; do
  "$build/bench/readers/raster_writer" "$tmp/p.ppm" $kind "$tmp/$kind.${kind%%[0-9-]*}"
done
rm "$tmp/p.ppm"

# vipsthumbnail reads BMP and TGA through ImageMagick, whose system policy
# holds too little pixel cache for 8000 x 8000: a policy of the bench's own
# gives it what it needs.
cat >"$tmp/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$tmp

# The best time in seconds and the largest peak in KB of `runs` runs of a command.
measure() {
  local best="" peak=0 t m
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -o "$tmp/time" -f "%e %M" "$@" >/dev/null 2>&1 || echo "  failed: $*" >&2
    read -r t m <"$tmp/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    if [ "$m" -gt "$peak" ]; then peak=$m; fi
  done
  echo "$best $peak"
}

for f in bmp24.bmp bmp32a.bmp bmp-rle8.bmp tga24.tga tga-rle.tga; do
  echo "== $f ($(stat -c %s "$tmp/$f") bytes)"
  read -r rt rk < <(measure "$build/bench/readers/picture_reader_bench" "$tmp/$f")
  read -r vt vk < <(measure vipsthumbnail -s '160x125!' "$tmp/$f" -o "$tmp/thumb.png")
  read -r pt pk < <(measure "$build/bench/readers/pixbuf_scale_bench" "$tmp/$f")
  printf '  reader         %6.2f s  %8d KB\n' "$rt" "$rk"
  printf '  vipsthumbnail  %6.2f s  %8d KB\n' "$vt" "$vk"
  printf '  gdk-pixbuf     %6.2f s  %8d KB\n' "$pt" "$pk"
  awk -v rt="$rt" -v vt="$vt" -v rk="$rk" -v vk="$vk" \
    'BEGIN { printf "  reader / vipsthumbnail: time %.2f x, peak RSS %.2f x\n", rt / vt, rk / vk }'
done
