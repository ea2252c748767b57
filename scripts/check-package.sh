#!/usr/bin/env bash
# Checks what users install, and leaves the machine as it was:
#  - the Debian package: lintian, then the three programs run from the
#    unpacked package (dpkg -x into a scratch folder);
#  - make install into a staging folder and make uninstall, which must take
#    away exactly what the install put there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD:-build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/camera-tools-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

# The program's standard output must be the given bytes (ISO-8859-1 under
# LC_ALL=C); prints what it wrote on both outputs when not.
expect() {
  local want=$1; shift
  printf '%b' "$want" > "$scratch/want"
  LC_ALL=C SDL_VIDEODRIVER=dummy "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || true
  cmp -s "$scratch/want" "$scratch/out" ||
    fail "$* wrote $(od -c "$scratch/out") and on stderr: $(cat "$scratch/err")"
}

make deb BUILD="$build"
# lintian leaves its caches (mldbm-elf-*) in TMPDIR: give it a folder that
# goes with the scratch folder.
mkdir "$scratch/tmp"
TMPDIR=$scratch/tmp lintian --fail-on error,warning "$build"/deb/camera-tools_*.changes
debs=("$build"/deb/camera-tools_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, found: ${debs[*]}"

dpkg -x "${debs[0]}" "$scratch/root"
bin=$scratch/root/usr/bin
expect 'Marke:  Kamerawerk\nModell: Kamerawerk KW-20\nDatum:  2025:11:30 14:25:36\nGr\0366\0337e:  320 x 240\nAusric: 1\n' \
  "$bin/Vintrel" samples/sample.jpg
# Korvane opens its display before it reads its arguments: SDL's dummy driver.
expect 'Korvane: Ben\0366tigtes Argument fehlt\n' "$bin/Korvane"
expect 'FEHLER: Name des Ger\0344ts fehlt !\n' "$bin/Pagomir"
for page in Vintrel Korvane Pagomir; do
  for dir in man1 de/man1; do
    [ -f "$scratch/root/usr/share/man/$dir/$page.1.gz" ] || fail "the package has no $dir/$page.1.gz"
  done
done
desktop-file-validate "$scratch/root/usr/share/applications/korvane.desktop"
doc=$scratch/root/usr/share/doc/camera-tools
[ -f "$doc/README" ] || [ -f "$doc/README.gz" ] || fail "the package has no user README"
[ ! -e "$doc/README.md" ] && [ ! -e "$doc/README.md.gz" ] || fail "the package installs the developers' README.md"

# Into an empty staging folder under the default prefix, then under /usr
# beside a file of someone else's in bin/, which must stay with its folders.
installed=(bin/Vintrel bin/Korvane bin/Pagomir share/doc/camera-tools/README
           share/applications/korvane.desktop)
for page in Vintrel Korvane Pagomir; do
  installed+=("share/man/man1/$page.1" "share/man/de/man1/$page.1")
done
for prefix in /usr/local /usr; do
  stage=$scratch/stage$prefix
  rm -rf "$scratch/stage"
  mkdir -p "$scratch/stage"
  if [ "$prefix" = /usr ]; then
    mkdir -p "$stage/bin"
    touch "$stage/bin/other"
  fi
  (cd "$scratch/stage" && find . | sort) > "$scratch/before"
  make install BUILD="$build" PREFIX="$prefix" DESTDIR="$scratch/stage"
  for file in "${installed[@]}"; do
    [ -f "$stage/$file" ] || fail "make install PREFIX=$prefix put no $file in place"
  done
  make uninstall BUILD="$build"
  (cd "$scratch/stage" && find . | sort) > "$scratch/after"
  diff -u "$scratch/before" "$scratch/after" ||
    fail "make uninstall (PREFIX=$prefix) did not leave the staging folder as it was"
done
echo "check-package: the package and make install/uninstall are fine"
