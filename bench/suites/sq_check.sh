#!/usr/bin/env bash
# Whether the scale quality is kept whatever shrinks first: a 640 x 500
# one-pixel checkerboard of black and white as PNG, LZW TIFF, quality-100
# 4:4:4 JPEG and lossless WebP, decoded through Korvane's readers to
# 160 x 125 and 320 x 250 at SQ 0, 1 and 2, with the mean of each result
# (0 to 1). SQ 2 averages in linear light: about 0.735 (ImageMagick's
# linear-light Lanczos); SQ 1 averages the stored values: 0.5; SQ 0 takes
# the picture's own pixels, all black or all white at these sizes (0 or 1).
#   sq_check.sh [TOOL]      TOOL: picture_decode (default: build/tools/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$root/build/tools/picture_decode}
convert=$(command -v convert-im6.q16 || command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/cb.ppm" <<'EOF'
import sys
w, h = 640, 500
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += b"\xff\xff\xff" if (x + y) % 2 else b"\0\0\0"
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
EOF
"$convert" "$tmp/cb.ppm" "$tmp/cb.png"
"$convert" "$tmp/cb.ppm" -compress lzw "$tmp/cb.tif"
"$convert" "$tmp/cb.ppm" -quality 100 -sampling-factor 1x1 "$tmp/cb.jpg"
"$convert" "$tmp/cb.ppm" -define webp:lossless=true "$tmp/cb.webp"

mean() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); n = int(sys.argv[2]); print("%.3f" % (sum(d[-n:]) / n / 255))' "$@"
}
printf '%-6s %-9s %6s %6s %6s\n' format size SQ0 SQ1 SQ2
for f in png tif jpg webp; do
  for size in "160 125" "320 250"; do
    read -r w h <<<"$size"
    line=$(printf '%-6s %-9s' "$f" "${w}x$h")
    for q in 0 1 2; do
      if "$tool" "$tmp/cb.$f" "$tmp/o.ppm" "$w" "$h" "$q" >/dev/null; then
        line+=$(printf ' %6s' "$(mean "$tmp/o.ppm" $((w * h * 3)))")
      else
        line+=$(printf ' %6s' refused)
      fi
    done
    echo "$line"
  done
done
