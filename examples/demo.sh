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
for f in "$QDSIM" "$DEMO"; do
  [ -x "$f" ] || { echo "demo.sh: $f is missing; build first" >&2; exit 1; }
done

# qdsim runs until its standard input closes; the coprocess keeps it open.
coproc SIM { exec "$QDSIM" --dn 127.0.0.1:0 --tag 1:2 --tag 2:4 --tag 3:6; }
SIM_IN=${SIM[1]}
SIM_OUT=${SIM[0]}
SIM_PID_SAVED=$SIM_PID
stop_sim() {
  exec {SIM_IN}>&- 2>/dev/null || true
  wait "$SIM_PID_SAVED" 2>/dev/null || true
}
trap stop_sim EXIT

IP="" PORT=""
while read -r -t 30 kind ip port _name <&"$SIM_OUT"; do
  case "$kind" in
    dn) IP=$ip PORT=$port ;;
    ready) break ;;
  esac
done
[ -n "$PORT" ] || { echo "demo.sh: the simulated data node did not start" >&2; exit 1; }
echo "simulated data node at $IP:$PORT"

# DEMO_TAGS: the three tag ids dn_demo writes (a missing one shows a failure).
# shellcheck disable=SC2086
"$DEMO" "$IP" "$PORT" ${DEMO_TAGS:-1 2 3}
