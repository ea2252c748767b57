#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan; the fuzz preset,
# whose compilers $CC_FUZZ and $CXX_FUZZ replace) in build-fuzz (or
# $BUILD_DIR) and runs each of them for the given number of seconds
# (default 60):
#   exif   the EXIF decoder
#   ilbm   Korvane's IFF ILBM reader
#   probe  Korvane's picture header reads
#   stream Korvane's table of readers (JPEG, PNG, TIFF, GIF, WebP, HEIF, AVIF, ILBM)
#   reply  what Korvane reads from its decode process
#   fuzz.sh [SECONDS [TARGET...]]   runs only the targets named.
# Exits non-zero on any finding; the input that caused it is left in the
# build directory's artifacts/, named after its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(exif ilbm probe stream reply)
out=${BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out"
out=$(cd "$out" && pwd)
corpus_jpegs=${CAMTOOLS_CORPUS_DIR:-$root/../shared/corpus/jpeg}
mkdir -p "$out/artifacts"

cmake -S "$root" --preset fuzz -B "$out" -DWERROR="${WERROR:-OFF}" \
  ${CC_FUZZ:+"-DCMAKE_C_COMPILER=$CC_FUZZ"} ${CXX_FUZZ:+"-DCMAKE_CXX_COMPILER=$CXX_FUZZ"} >/dev/null
build() { cmake --build "$out" -j"${JOBS:-$(nproc)}" --target "$@"; }

# New inputs go to TARGET/corpus, the seeds in TARGET/seeds are read only.
run() {
  local name=$1 max_len=$2 dict=$3
  (cd "$out" &&
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    "$out/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -dict="$dict" -artifact_prefix="$out/artifacts/$name-" -print_final_stats=1 \
      "$out/$name/corpus" "$out/$name/seeds")
}

for target in "${targets[@]}"; do
  mkdir -p "$out/$target/seeds" "$out/$target/corpus"
  case $target in
    exif)
      build exif_fuzz make_seeds
      "$out/fuzz/make_seeds" "$out/exif/seeds"
      if [ -d "$corpus_jpegs" ]; then
        cp "$corpus_jpegs"/*.jpg "$out/exif/seeds/" 2>/dev/null || true
      fi
      [ -f "$root/samples/sample.jpg" ] && cp "$root/samples/sample.jpg" "$out/exif/seeds/"
      # An APP1 segment is at most 65535 bytes, so 70000 covers every
      # layout the scan looks at.
      run exif 70000 "$root/fuzz/exif.dict"
      ;;
    ilbm)
      build ilbm_fuzz make_picture_seeds
      "$out/fuzz/make_picture_seeds" "$out/ilbm/seeds"
      # Room for a BODY of many rows; ByteRun1 makes up to 64 times more.
      run ilbm 65536 "$root/fuzz/ilbm.dict"
      ;;
    probe)
      build probe_fuzz make_picture_seeds
      "$out/fuzz/make_picture_seeds" "$out/probe/seeds"
      [ -f "$root/samples/sample.jpg" ] && cp "$root/samples/sample.jpg" "$out/probe/seeds/"
      run probe 70000 "$root/fuzz/ilbm.dict"
      ;;
    stream)
      build stream_fuzz make_picture_seeds
      "$out/fuzz/make_picture_seeds" "$out/stream/seeds"
      [ -f "$root/samples/sample.jpg" ] && cp "$root/samples/sample.jpg" "$out/stream/seeds/"
      run stream 200000 "$root/fuzz/stream.dict"
      ;;
    reply)
      build reply_fuzz
      # A whole exchange: the want is 1 x 1; hello, header, the rows, the end.
      printf '\0\0\010\001\0\0\0\007\0\0\0\020\002\0\0\0\060\0\0\0\036\0\0\0\001\0\0\0\007\003\0\0\0\377\0\0\010\005\0\0\0\0\0\0\0' \
        > "$out/reply/seeds/exchange"
      printf '\0\0\010\001\0\0\0\007\0\0\0\010\004\0\0\0\002\0\0\0' > "$out/reply/seeds/refused"
      run reply 4096 "$root/fuzz/reply.dict"
      ;;
    *)
      echo "fuzz.sh: no target $target (exif, ilbm, probe, stream, reply)" >&2
      exit 2
      ;;
  esac
done
