#!/usr/bin/env bash
# Regenerates samples/sample.jpg: a 320x240 picture of four coloured
# quadrants with a white disc (drawn by ImageMagick), whose EXIF block is
# written by tools/make_sample with the decoder's fixture builder. Uses the
# build tree in $BUILD_DIR (build by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 160x120 xc:'#d62828' xc:'#2a9d3f' +append \
        \( -size 160x120 xc:'#1d4ed8' xc:'#f5c518' +append \) -append \
        -fill white -stroke black -strokewidth 2 -draw 'circle 160,120 160,80' \
        -strip -sampling-factor 2x2 -quality 85 "$work/picture.jpg"

cmake --build "$build" --target make_sample
mkdir -p "$root/samples"
"$build/tools/make_sample" "$work/picture.jpg" "$root/samples/sample.jpg"
