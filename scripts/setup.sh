#!/bin/sh
# The way in on a bare Debian machine, which has no make yet: installs what
# the make targets asked for need (make among it), all at once, then hands
# over to make with the same arguments, which then finds nothing missing.
#   sh scripts/setup.sh run     build, then run Vintrel on the sample photo
#   sh scripts/setup.sh test    build, then run every test
# Run it as root, or as a user who may use sudo.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh --for "$@"
exec make "$@"
