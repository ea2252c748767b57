#!/usr/bin/env bash
# Wall time of one process per file on a 25 MB RAW of TIFF's form and a 5 MB
# HEIC: Vintrel beside the floor (a static program that reads the file's
# first 64 KiB and ends), exiftool -fast2 and exiv2, alternating in random
# order within every round. Prints the median time per file and the ratios;
# the same for a small JPEG, where given, shows what a process of each costs
# when there is next to nothing to read.
#   containers.sh VINTREL FLOOR MAKE_PHOTOS [SMALL.jpg]
# ROUNDS (default 15) sets the number of rounds; each round runs every tool
# 20 times on each file.
set -euo pipefail
vintrel=$1 floor=$2 make_photos=$3 jpeg=${4:-}
for tool in exiftool exiv2; do
  command -v "$tool" >/dev/null || { echo "containers.sh: $tool not installed" >&2; exit 2; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_photos" "$dir"

ROUNDS=${ROUNDS:-15} LC_ALL=C python3 - "$vintrel" "$floor" "$dir" $jpeg <<'PY'
import os, random, shutil, statistics, sys, time

vintrel, floor, folder = sys.argv[1:4]
files = {"25 MB RAW (DNG)": os.path.join(folder, "raw.dng"),
         "5 MB HEIC": os.path.join(folder, "photo.heic")}
if len(sys.argv) > 4:
    files[f"small JPEG ({os.path.basename(sys.argv[4])})"] = sys.argv[4]
tools = {"Vintrel": [os.path.abspath(vintrel)], "floor": [os.path.abspath(floor)],
         "exiftool -fast2": [shutil.which("exiftool"), "-fast2"], "exiv2": [shutil.which("exiv2")]}
rounds, per_round = int(os.environ["ROUNDS"]), 20
devnull = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

def one_round(cmd, path):
    t0 = time.perf_counter()
    for _ in range(per_round):
        os.waitpid(os.posix_spawn(cmd[0], cmd + [path], env, file_actions=actions), 0)
    return (time.perf_counter() - t0) / per_round

for label, path in files.items():
    for cmd in tools.values():      # warm the page cache and the loaders
        one_round(cmd, path)
    times = {name: [] for name in tools}
    for _ in range(rounds):
        order = list(tools)
        random.shuffle(order)
        for name in order:
            times[name].append(one_round(tools[name], path))
    ms = {n: statistics.median(t) * 1e3 for n, t in times.items()}
    print(f"{label}, one process per file ({rounds} rounds of {per_round}, median):")
    for n in tools:
        print(f"  {n:16s} {ms[n]:8.3f} ms  {ms[n] / ms['Vintrel']:6.2f} x Vintrel")
    r = ms["Vintrel"] / ms["floor"]
    print(f"  Vintrel/floor = {r:.3f}x  (goal <= 1.1)  {'met' if r <= 1.1 else 'NOT met'}")
PY
