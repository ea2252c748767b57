#!/usr/bin/env bash
# Runs every benchmark of the tree: each program's folder has its own run.sh.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$here"/*/run.sh; do
  echo "=== ${script#$here/}"
  bash "$script" || status=1
done
exit $status
