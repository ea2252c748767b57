#!/usr/bin/env bash
# Heap allocations per photo, counted by valgrind: our decoder and libexif's
# loader through exif_alloc_probe (a run with zero passes gives the start-up
# cost, which is subtracted), and whole processes (Vintrel, exif, exiv2) on
# one photo.
#   allocs.sh PROBE VINTREL [FILE.jpg...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=$1 vintrel=$2
shift 2
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("${CAMTOOLS_CORPUS_DIR:-$root/../shared/corpus/jpeg}"/*.jpg)
fi

allocs() {  # number of allocations of the command's whole run
  valgrind --tool=memcheck --leak-check=no "$@" 2>&1 >/dev/null |
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,
}

echo "heap allocations per file (valgrind), ${#files[@]} files:"
for mode in ours libexif; do
  base=$(allocs "$probe" "$mode" 0 "${files[@]}")
  one=$(allocs "$probe" "$mode" 1 "${files[@]}")
  awk -v m="$mode" -v a="$one" -v b="$base" -v n="${#files[@]}" \
    'BEGIN { printf "  %-8s %8.2f allocs/file (extract + decode, start-up excluded)\n", m, (a - b) / n }'
done

sample=${files[0]}
[ -f "$root/samples/sample.jpg" ] && sample=$root/samples/sample.jpg
echo "whole process on $(basename "$sample"), start-up included:"
for cmd in "$vintrel" exif exiv2; do
  printf '  %-8s %8s allocs\n' "$(basename "$cmd")" "$(LC_ALL=C allocs "$cmd" "$sample")"
done
