#!/usr/bin/env bash
# Builds the Debian package camera-tools with debhelper and leaves the .deb
# (with its .buildinfo and .changes) in the given folder, build/deb by
# default. The package is built from a copy of the sources inside that folder,
# so that the packaging's own build folders never land in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/camera-tools
trap 'rm -rf "$src"' EXIT

# The sources: no build folders, no git data, not the output folder itself.
excludes=(--exclude=./.git --exclude='./build*' --exclude='./obj-*')
case $out in "$root"/*) excludes+=(--exclude="./${out#"$root"/}") ;; esac
rm -rf "$src" "$out"/camera-tools_*
mkdir -p "$src"
tar -C "$root" "${excludes[@]}" -cf - . | tar -C "$src" -xf -

(cd "$src" && dpkg-buildpackage --build=binary --no-sign)
ls "$out"/camera-tools_*.deb
