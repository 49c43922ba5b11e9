#!/usr/bin/env bash
# examples/demo.sh BUILD_DIR
# Starts a simulated data node (qdsim) with three tags, runs dn_demo against
# it and stops the simulator again. QDSIM and DEMO name other programs than
# those of BUILD_DIR (an installed qdsim, a dn_demo built elsewhere).
set -euo pipefail
BUILD=${1:-}
QDSIM=${QDSIM:-${BUILD:+$BUILD/tests/sim/qdsim}}
DEMO=${DEMO:-${BUILD:+$BUILD/examples/dn_demo}}
if [ -z "$QDSIM" ] || [ -z "$DEMO" ]; then
  echo "usage: demo.sh BUILD_DIR, or QDSIM=PROGRAM DEMO=PROGRAM demo.sh" >&2
  exit 2
fi
# shellcheck source=examples/qdsim.sh
. "$(dirname "$0")/qdsim.sh"
qdsim_need demo.sh "$QDSIM" "$DEMO"

qdsim_start "$QDSIM" --dn 127.0.0.1:0 --tag 1:2 --tag 2:4 --tag 3:6
echo "simulated data node at 127.0.0.1:${PORT[dn1]}"

# DEMO_TAGS: the three tag ids dn_demo writes (a missing one shows a failure).
# shellcheck disable=SC2086
"$DEMO" 127.0.0.1 "${PORT[dn1]}" ${DEMO_TAGS:-1 2 3}
