#!/usr/bin/env bash
# examples/tarn_first.sh BUILD_DIR
# Starts the installation tarn_first needs (qdsim with a config centre, one
# data node in its catalogue and a user), runs tarn_first against it and
# stops qdsim again. QDSIM and PROGRAM name other programs than those of
# BUILD_DIR (an installed qdsim, a tarn_first built elsewhere).
set -euo pipefail
BUILD=${1:-}
QDSIM=${QDSIM:-${BUILD:+$BUILD/tests/sim/qdsim}}
PROGRAM=${PROGRAM:-${BUILD:+$BUILD/examples/tarn_first}}
if [ -z "$QDSIM" ] || [ -z "$PROGRAM" ]; then
  echo "usage: tarn_first.sh BUILD_DIR, or QDSIM=PROGRAM PROGRAM=PROGRAM tarn_first.sh" >&2
  exit 2
fi
# shellcheck source=examples/qdsim.sh
. "$(dirname "$0")/qdsim.sh"
qdsim_need tarn_first.sh "$QDSIM" "$PROGRAM"

# The servers are cc1 and dn2.
qdsim_start "$QDSIM" --cc 127.0.0.1:0 --dn 127.0.0.1:0
qdsim_line datanode cc1 dn2 127.0.0.1 "${PORT[dn2]}"
qdsim_line user admin admin123
echo "config centre at 127.0.0.1:${PORT[cc1]}, data node dn2 at 127.0.0.1:${PORT[dn2]}"
"$PROGRAM" 127.0.0.1 "${PORT[cc1]}" dn2 admin admin123
