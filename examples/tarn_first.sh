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
for f in "$QDSIM" "$PROGRAM"; do
  [ -x "$f" ] || { echo "tarn_first.sh: $f is missing; build first" >&2; exit 1; }
done

coproc SIM { exec "$QDSIM" --cc 127.0.0.1:0 --dn 127.0.0.1:0; }
SIM_IN=${SIM[1]}
SIM_OUT=${SIM[0]}
SIM_PID_SAVED=$SIM_PID
stop_sim() {
  exec {SIM_IN}>&- 2>/dev/null || true
  wait "$SIM_PID_SAVED" 2>/dev/null || true
}
trap stop_sim EXIT

CC_PORT="" DN_PORT="" DN_NAME=""
while read -r -t 30 kind _ip port name <&"$SIM_OUT"; do
  case "$kind" in
    cc) CC_PORT=$port ;;
    dn) DN_PORT=$port DN_NAME=$name ;;
    ready) break ;;
  esac
done
[ -n "$CC_PORT" ] && [ -n "$DN_PORT" ] || { echo "tarn_first.sh: qdsim did not start" >&2; exit 1; }
# One control line, one answer line.
sim() {
  echo "$*" >&"$SIM_IN"
  local answer
  read -r -t 30 answer <&"$SIM_OUT"
  [[ $answer == ok* ]] || { echo "tarn_first.sh: qdsim: $* -> $answer" >&2; exit 1; }
}
sim datanode cc1 "$DN_NAME" 127.0.0.1 "$DN_PORT"
sim user admin admin123
echo "config centre at 127.0.0.1:$CC_PORT, data node $DN_NAME at 127.0.0.1:$DN_PORT"
"$PROGRAM" 127.0.0.1 "$CC_PORT" "$DN_NAME" admin admin123
