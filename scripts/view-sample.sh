#!/usr/bin/env bash
# Shows the bundled sample photo in Korvane, the scaling picture viewer, on
# the current display. Esc, the window's close button or Ctrl-C end it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
korvane=$build/picture-viewer/Korvane
if [ ! -x "$korvane" ]; then
  echo "$korvane is missing: run make build first" >&2
  exit 1
fi
exec "$korvane" "$root/samples/sample.jpg" "$@"
