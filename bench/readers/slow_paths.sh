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
#   pictures of 65535 x 65535 in a few bytes: a GIF whose one frame is a
#   pixel, an RLE8 BMP that ends at once, a CCITT G4 fax page all white (8 KB:
#   a bit a row); their blank rows go to the row scaler as the same row again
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
python3 - "$tmp" <<'PY'
import struct, sys
d = sys.argv[1]
side = 65535
gif = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
gif += b"," + struct.pack("<HHHHB", 100, 30000, 1, 1, 0) + bytes([2, 2, 0x44, 0x01, 0]) + b";"
open(d + "/pixel-frame.gif", "wb").write(gif)
pal, rle = b"\0\0\0\0\xff\xff\xff\0", b"\0\1"
off = 14 + 40 + len(pal)
bmp = b"BM" + struct.pack("<IHHI", off + len(rle), 0, 0, off)
bmp += struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, len(rle), 0, 0, 2, 0) + pal + rle
open(d + "/rle-end.bmp", "wb").write(bmp)
strip = b"\xff" * ((side + 7) // 8) + b"\0\x10\x01"  # a V0 code a row, then the end
tags = [(256, 4, side), (257, 4, side), (258, 3, 1), (259, 3, 4), (262, 3, 0), (273, 4, 8),
        (277, 3, 1), (278, 4, side), (279, 4, len(strip))]
ifd = 8 + len(strip) + len(strip) % 2
tif = b"II*\0" + struct.pack("<I", ifd) + strip + b"\0" * (len(strip) % 2) + struct.pack("<H", len(tags))
for tag, kind, value in tags:
    tif += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value)
open(d + "/fax-page.tif", "wb").write(tif + b"\0\0\0\0")
PY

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

for f in exif.png huge-frame.gif pixel-frame.gif rle-end.bmp fax-page.tif; do
  echo "== $f ($(stat -c %s "$tmp/$f") bytes)"
  read -r rt rm < <(best "$tmp/reader.out" "$build/bench/readers/picture_reader_bench" "$tmp/$f")
  if ! vipsthumbnail -s '160x125!' "$tmp/$f" -o "$tmp/thumb.png[strip]" >/dev/null 2>&1; then
    echo "  reader         $rt s  $rm KB  ($(sed 's/.*s, //' "$tmp/reader.out"))"
    echo "  vipsthumbnail  refuses it"
    continue
  fi
  read -r vt vm < <(best /dev/null vipsthumbnail -s '160x125!' "$tmp/$f" -o "$tmp/thumb.png[strip]")
  echo "  reader         $rt s  $rm KB  ($(sed 's/.*s, //' "$tmp/reader.out"))"
  echo "  vipsthumbnail  $vt s  $vm KB"
  awk -v a="$rt" -v b="$vt" -v c="$rm" -v d="$vm" \
    'BEGIN { printf "  reader / vipsthumbnail: time %.2f x, peak RSS %.2f x\n", (b > 0 ? a / b : 0), c / d }'
done
