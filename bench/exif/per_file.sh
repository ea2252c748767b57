#!/usr/bin/env bash
# Wall time of one process per photo: Vintrel against libexif's `exif` and
# `exiv2`, on the same files, the three tools alternating in random order
# within every round. Prints the median time per file and the ratios.
#   per_file.sh [VINTREL] [FILE.jpg...]
# Defaults: build/exif-summary/Vintrel and the shared sample corpus.
# ROUNDS (default 15) sets the number of rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
vintrel=${1:-$root/build/exif-summary/Vintrel}
shift || true
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("${CAMTOOLS_CORPUS_DIR:-$root/../shared/corpus/jpeg}"/*.jpg)
fi
[ -x "$vintrel" ] || { echo "per_file.sh: no Vintrel at $vintrel" >&2; exit 2; }
for tool in exif exiv2; do
  command -v "$tool" >/dev/null || { echo "per_file.sh: $tool not installed" >&2; exit 2; }
done

ROUNDS=${ROUNDS:-15} LC_ALL=C python3 - "$vintrel" "${files[@]}" <<'PY'
import os, random, shutil, statistics, sys, time

vintrel, files = sys.argv[1], sys.argv[2:]
tools = {"Vintrel": [os.path.abspath(vintrel)], "exif": [shutil.which("exif")],
         "exiv2": [shutil.which("exiv2")], "true": [shutil.which("true")]}
rounds = int(os.environ["ROUNDS"])
# posix_spawn keeps the launcher's own cost per process small and equal for
# every tool; output goes to /dev/null.
devnull = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

def one_round(cmd):
    t0 = time.perf_counter()
    for f in files:
        os.waitpid(os.posix_spawn(cmd[0], cmd + [f], env, file_actions=actions), 0)
    return time.perf_counter() - t0

for cmd in tools.values():          # warm the page cache and the loaders
    one_round(cmd)
times = {name: [] for name in tools}
for _ in range(rounds):
    order = list(tools)
    random.shuffle(order)
    for name in order:
        times[name].append(one_round(tools[name]))

per_file = {n: statistics.median(t) / len(files) * 1e3 for n, t in times.items()}
print(f"per-file process time, {len(files)} files, {rounds} rounds (median):")
for n in tools:
    note = "  (an empty process: the floor)" if n == "true" else ""
    print(f"  {n:8s} {per_file[n]:7.3f} ms{note}")
r_exif = per_file["Vintrel"] / per_file["exif"]
r_exiv2 = per_file["Vintrel"] / per_file["exiv2"]
print(f"  Vintrel/exif  = {r_exif:.3f}x  (goal <= 0.5)  {'met' if r_exif <= 0.5 else 'NOT met'}")
print(f"  Vintrel/exiv2 = {r_exiv2:.3f}x  (goal <= 0.25) {'met' if r_exiv2 <= 0.25 else 'NOT met'}")
PY
