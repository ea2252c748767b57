#!/usr/bin/env bash
# The Debian packages the project needs, in groups, each with its reason,
# and their installation: only what is missing is installed.
#
#   scripts/deps.sh GROUP...          install the groups' missing packages
#   scripts/deps.sh --list GROUP...   print the groups' packages, one a line
#   scripts/deps.sh --for TARGET...   the same as GROUP... for the groups the
#                                     make targets need, all in one go
#
# Groups (groups_for below says which make target needs which):
#   run    build the three programs and run them        make run, make install
#   test   every test, the fuzz target, the sanitizers  make test, fuzz, sanitize
#   bench  the peer tools the benchmarks compare with   make bench
#   deb    build and check the Debian package           make deb
#
# A package is listed once, in the first group that needs it: the test group
# is used together with run, and bench together with run and test.
set -euo pipefail

run=(
  make                    # runs the Makefile's targets
  g++                     # compiles the programs (C++17)
  cmake                   # configures and drives the build
  pkg-config              # finds the host libraries below
  libsdl2-dev             # Korvane's window, events and drawing
  libgdk-pixbuf-2.0-dev   # Korvane's picture loaders
  webp-pixbuf-loader      # the WebP loader for gdk-pixbuf
  libjpeg62-turbo-dev     # Korvane reads JPEG with libjpeg-turbo (DCT scaling while it reads) ...
  libpng-dev              # ... PNG with libpng ...
  libtiff-dev             # ... TIFF with libtiff ...
  libgif-dev              # ... GIF with giflib ...
  libwebp-dev             # ... WebP with libwebp, a row at a time ...
  libheif-dev             # ... phones' HEIF/HEIC with libheif (size and turn from the header, one decode) ...
  libavif-dev             # ... AVIF with libavif ...
  libraw-dev              # ... and cameras' RAW files with libraw (their embedded preview, else a half-size development)
  libwayland-dev          # Korvane waits on the Wayland compositor's socket
  libseccomp-dev          # Korvane's decode process: the system calls it may make
  libmount-dev            # Pagomir's mount table and its change monitor
  libx11-dev              # X11's keymap: keys held when Korvane's window gets the focus
  libegl-mesa0            # on Wayland SDL draws Korvane's window with GL (EGL) ...
  libgl1-mesa-dri         # ... in software (llvmpipe) where there is no GPU
)

test=(
  googletest              # GoogleTest's sources, built for the PowerPC tests
  libgtest-dev            # the unit and host tests
  libgmock-dev            # mocks in the viewer's unit tests
  zlib1g-dev              # the viewer's host tests write PNG fixtures
  python3                 # the end-to-end tests' drivers
  mount                   # mount/umount in Pagomir's end-to-end test
  xvfb                    # X server of Korvane's end-to-end test
  xauth                   # X authority for the test's server
  openbox                 # window manager, so that the window is placed and decorated
  xdotool                 # keys, clicks and window moves in that test
  x11-utils               # xprop, xwininfo and xev there
  imagemagick             # import: screenshots of the window
  sway                    # Wayland compositor of Korvane's Wayland test, headless
  grim                    # screenshots there
  strace                  # system calls while idle: Korvane's Wayland test, Pagomir's bench
  libjpeg-turbo-progs     # cjpeg: the tests' JPEG fixtures
  netpbm                  # ilbmtoppm: the ILBM tests' peer; the bench: ppmtoilbm writes ILBMs, convert reads them through ilbmtoppm
  libheif-examples        # heif-enc: the tests' HEIF fixtures
  libavif-bin             # avifenc: the tests' AVIF fixtures
  libimage-exiftool-perl  # exiftool writes EXIF into the TIFF, DNG, PNG, WebP and JPEG XL files Vintrel's tests read
  librsvg2-common         # librsvg's gdk-pixbuf loader: the SVG that makes it abort, for the decode process's tests
  g++-powerpc-linux-gnu   # the tests of what needs no host library, for 32-bit big-endian PowerPC
  qemu-user               # qemu-ppc runs them
  locales                 # their C.UTF-8 locale, made in the target's byte order from its sources; de_DE.UTF-8 for help2man
  help2man                # makes a manual page of each program's --help and --version: they must give it a synopsis
  clang                   # make fuzz: libFuzzer
  libclang-rt-14-dev      # make fuzz: its sanitizer run-times
)

bench=(
  libbenchmark-dev        # the decoder's micro benchmark
  libexif-dev             # libexif, the decoder's peer in that benchmark
  exif                    # peer of Vintrel, one process per photo
  exiv2                   # another such peer
  hyperfine               # times those processes side by side
  valgrind                # counts heap allocations per photo
  libvips-tools           # vipsthumbnail, a peer of Korvane
  time                    # GNU time: peak RSS of the picture readers beside their peers
)

deb=(
  debhelper               # builds the package (dh, shlibs dependencies)
  dpkg-dev                # dpkg-buildpackage
  build-essential         # which dpkg-buildpackage checks for before it builds
  lintian                 # checks the package against Debian's policy
  desktop-file-utils      # desktop-file-validate checks Korvane's desktop entry
)

# The groups a make target needs; no target is make's first, the build.
groups_for() {
  case $1 in
    test|fuzz|sanitize|sample) echo run test ;;
    bench) echo run test bench ;;
    deb) echo run deb ;;
    *) echo run ;;
  esac
}

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
if [ "${1:-}" = "--for" ]; then
  shift
  # Every package of every target asked for in one list, so that root is
  # asked once, not once for each target (nor for make, then the rest).
  targets=("$@")
  [ $# -gt 0 ] || targets=(all)
  wanted=()
  for target in "${targets[@]}"; do
    for group in $(groups_for "$target"); do
      case " ${wanted[*]} " in *" $group "*) ;; *) wanted+=("$group") ;; esac
    done
  done
  set -- "${wanted[@]}"
fi
[ $# -gt 0 ] || { echo "usage: $0 [--list] run|test|bench|deb... | $0 [--list] --for TARGET..." >&2; exit 2; }

packages=()
for group in "$@"; do
  case $group in
    run|test|bench|deb) ;;
    *) echo "$0: no group '$group' (run, test, bench, deb)" >&2; exit 2 ;;
  esac
  names="$group[@]"
  packages+=("${!names}")
done

if [ $list -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
# Why the packages cannot be installed from here, and the line for root.
cannot() {
  echo "These Debian packages are missing: ${missing[*]}" >&2
  printf '%s\n' "$@" >&2
  echo "    $line" >&2
  exit 1
}
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    cannot "Installing them needs root, and sudo is not installed. Run this as root, then try again:"
  # Never a password prompt that cannot lead anywhere (a user whom sudo
  # does not let in is asked for a password and then refused). sudo -n asks
  # none. Its list of what the user may run says "may not run sudo" where
  # listing needs no password; where it does (Debian's default), the group
  # that Debian's sudoers lets in is the best sign there is.
  if ! sudo -n true 2>/dev/null; then
    refused=""  # why sudo would not let the user in
    if listed=$(LC_ALL=C sudo -n -l 2>&1); then
      :  # it lists what the user may run: with a password, then
    elif [[ $listed == *"password is required"* ]]; then
      case " $(id -Gn) " in
        *" sudo "*|*" admin "*|*" wheel "*) ;;
        *) refused="you are not in the group sudo" ;;
      esac
    else
      refused="sudo -l says so"
    fi
    [ -z "$refused" ] ||
      cannot "Installing them needs root, and sudo does not let you run commands as root here" \
             "($refused). Run this as root, then try again:"
    (: </dev/tty) 2>/dev/null ||
      cannot "sudo needs a password, and there is no terminal to ask for it on. Run this from a terminal," \
             "or run this as root, then try again:"
  fi
  as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
# sudo drops the environment, so the frontend goes through env: without it
# debconf would ask its questions on the terminal.
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update ||
   ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
       apt-get -q install -y --no-install-recommends "${missing[@]}"; then
  echo "Installing the packages failed. As root, this line installs them:" >&2
  echo "    $line" >&2
  exit 1
fi
