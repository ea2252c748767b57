#!/usr/bin/env bash
# Pagomir's benchmarks: latency against findmnt --poll, idle system calls and
# CPU, churn, the break with a stalled terminal, CPU per change up to 20000
# mounts. usage: run.sh [path/to/Pagomir] [cycles] [--pass-only]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-${PAGOMIR:-$here/../../build/camera-watcher/Pagomir}}
[ -x "$program" ] || { echo "no Pagomir at $program (build it, or give its path)" >&2; exit 2; }
for tool in findmnt strace; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (util-linux, strace)" >&2; exit 2; }
done
export PYTHONPATH="$here/../../tests/support${PYTHONPATH:+:$PYTHONPATH}"
exec python3 "$here/bench_watcher.py" "$program" "${@:2}"
