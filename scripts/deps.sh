#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# only those that are missing. Run as root (or with sudo available).
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # host libraries: windows, picture loaders, mount table
  libsdl2-dev libsdl2-image-dev libgdk-pixbuf-2.0-dev libwayland-dev libmount-dev webp-pixbuf-loader
  # X11's keymap (keys held when a window gets the focus)
  libx11-dev
  # on Wayland SDL draws a window's surface with GL, in software where there is no GPU
  libegl-mesa0 libgl1-mesa-dri
  # the viewer's host tests write PNG and lossless WebP fixtures
  zlib1g-dev libwebp-dev
  # the home platform's byte order: cross compiler and user-mode emulator
  g++-powerpc-linux-gnu qemu-user
  # its C.UTF-8 locale in the target's byte order is made from these sources
  locales
  # end-to-end tests: X server, window manager, window inspection, namespaces
  xvfb xauth openbox xdotool x11-utils imagemagick util-linux mount strace python3
  # the same under Wayland: a compositor that runs headless, screenshots of it
  sway grim
  # benchmarks: peer tools
  exif exiv2 libexif-dev libjpeg-turbo-progs libvips-tools hyperfine valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
