#!/usr/bin/env bash
# Whether the scale quality is kept whatever shrinks first: one-pixel
# checkerboards of black and white, 640 x 500 and 3200 x 2500 (past the size
# a reader may decode whole rather than shrink), as PNG, LZW TIFF,
# quality-100 4:4:4 JPEG and lossless WebP, decoded through Korvane's
# readers to 160 x 125 and 320 x 250 at SQ 0, 1 and 2, with the mean of each
# result (0 to 1). SQ 2 averages in linear light: about 0.735 (ImageMagick's
# linear-light Lanczos); SQ 1 averages the stored values: 0.5; SQ 0 takes
# the picture's own pixels, all black or all white at these sizes (0 or 1).
#   sq_check.sh [TOOL]      TOOL: picture_decode (default: build/tools/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$root/build/tools/picture_decode}
convert=$(command -v convert-im6.q16 || command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# board W H OUT.ppm
board() {
  python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
even = b"\0\0\0\xff\xff\xff" * (w // 2)
odd = b"\xff\xff\xff\0\0\0" * (w // 2)
with open(sys.argv[3], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        f.write(odd if y % 2 else even)
' "$@"
}
mean() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); n = int(sys.argv[2]); print("%.3f" % (sum(d[-n:]) / n / 255))' "$@"
}

printf '%-14s %-9s %7s %7s %7s\n' picture size SQ0 SQ1 SQ2
for board in "640 500" "3200 2500"; do
  read -r bw bh <<<"$board"
  board "$bw" "$bh" "$tmp/cb.ppm"
  "$convert" "$tmp/cb.ppm" "$tmp/cb.png"
  "$convert" "$tmp/cb.ppm" -compress lzw "$tmp/cb.tif"
  "$convert" "$tmp/cb.ppm" -quality 100 -sampling-factor 1x1 "$tmp/cb.jpg"
  "$convert" "$tmp/cb.ppm" -define webp:lossless=true "$tmp/cb.webp"
  for f in png tif jpg webp; do
    for size in "160 125" "320 250"; do
      read -r w h <<<"$size"
      line=$(printf '%-14s %-9s' "${bw}x$bh $f" "${w}x$h")
      for q in 0 1 2; do
        if "$tool" "$tmp/cb.$f" "$tmp/o.ppm" "$w" "$h" "$q" >/dev/null; then
          line+=$(printf ' %7s' "$(mean "$tmp/o.ppm" $((w * h * 3)))")
        else
          line+=$(printf ' %7s' refused)
        fi
      done
      echo "$line"
    done
  done
done
