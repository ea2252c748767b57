#!/usr/bin/env bash
# Korvane showing a 24-megapixel camera JPEG (and a 4000 x 3000 PNG, and
# 24-bit ILBMs of 2000 x 2000 and 10000 x 10000) in its window, beside
# djpeg -scale 1/8, vipsthumbnail and ImageMagick's convert on the same file,
# alternating in one run. Starts its own X server and window manager.
# Needs: Xvfb, openbox, x11-utils, libvips-tools, libjpeg-turbo-progs,
# imagemagick, netpbm (ppmtoilbm makes the ILBMs, convert reads them through
# ilbmtoppm), a C compiler; for the JPEG under Wayland as well, sway.
# `run.sh ilbm` runs only the ILBMs (or jpeg, png, formats: every streamed
# format large, shown: the time to a shown picture, wayland).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export PYTHONPATH="$root/tests/support${PYTHONPATH:+:$PYTHONPATH}"
exec python3 "$here/bench_viewer.py" "$build/picture-viewer/Korvane" "$@"
