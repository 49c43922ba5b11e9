#!/usr/bin/env bash
# examples/tarn_example.sh PROGRAM [ARG...]
# Starts the installation the examples need (QDSIM, default qdsim on the
# PATH: a config centre cc1, a data node dn2 in its catalogue, user admin and
# the float64 tags flow and level) and runs PROGRAM ARG... CC_IP CC_PORT
# admin admin123 flow level against it. EXAMPLE_FAULT, when set, is a
# control line sent to qdsim first (e.g. "error dn2 any 117001"). Once the
# program prints "registerSnCallback", qdsim pushes three snapshot changes of
# flow (the polled round of the Java example waits for them).
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: [QDSIM=qdsim] [EXAMPLE_FAULT=LINE] tarn_example.sh PROGRAM [ARG...]" >&2
  exit 2
fi
QDSIM=${QDSIM:-$(command -v qdsim || true)}
# shellcheck source=examples/qdsim.sh
. "$(dirname "$0")/qdsim.sh"
qdsim_need tarn_example.sh "$QDSIM"

qdsim_start "$QDSIM" --cc 127.0.0.1:0 --dn 127.0.0.1:0
qdsim_line datanode cc1 dn2 127.0.0.1 "${PORT[dn2]}"
node=${ANSWER#ok }
qdsim_line user admin admin123
# A tag id carries its data node's id in its top 7 bits.
qdsim_line tag dn2 $(( (node << 25) | 1 )) 4 flow
qdsim_line tag dn2 $(( (node << 25) | 2 )) 4 level
[ -z "${EXAMPLE_FAULT:-}" ] || qdsim_line $EXAMPLE_FAULT
echo "config centre at 127.0.0.1:${PORT[cc1]}, data node dn2 at 127.0.0.1:${PORT[dn2]}"
OUT=$(mktemp)
trap 'rm -f "$OUT"; qdsim_stop' EXIT
"$@" 127.0.0.1 "${PORT[cc1]}" admin admin123 flow level >"$OUT" 2>&1 &
pid=$!
# Bounded: the program ends by itself when no change arrives.
while kill -0 "$pid" 2>/dev/null; do
  if grep -q "^registerSnCallback" "$OUT"; then
    qdsim_line snnotice dn2 $(( (node << 25) | 1 )) 3
    break
  fi
  sleep 0.05
done
status=0
wait "$pid" || status=$?
cat "$OUT"
exit "$status"
