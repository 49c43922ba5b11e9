#!/usr/bin/env bash
# examples/buffer_demo.sh BUILD_DIR
# The road of a collector's records: buffer_collector -> qdBufferAPI ->
# qdBuffer -> qdTarnAPI -> two simulated data nodes, one of which goes down
# in the middle and comes back; buffer_reader then reads every record back
# through qdTarnAPI. Everything runs in a scratch directory that is removed
# at the end. BUFFER_DEMO_RECORDS sets the number of records (default 4000).
set -euo pipefail
BUILD=${1:-}
if [ -z "$BUILD" ]; then
  echo "usage: buffer_demo.sh BUILD_DIR" >&2
  exit 2
fi
BUILD=$(cd "$BUILD" && pwd)
QDSIM=$BUILD/tests/sim/qdsim
QDBUFFER=$BUILD/src/qdBuffer/qdBuffer
COLLECTOR=$BUILD/examples/buffer_collector
READER=$BUILD/examples/buffer_reader
for f in "$QDSIM" "$QDBUFFER" "$COLLECTOR" "$READER"; do
  [ -x "$f" ] || { echo "buffer_demo.sh: $f is missing; build first" >&2; exit 1; }
done
N=${BUFFER_DEMO_RECORDS:-4000}
USER_NAME=demo
PASSWORD=DemoPassw0rd

SCRATCH=$(mktemp -d /tmp/qdbuffer-demo-XXXXXX)
AREA="qdbuffer-demo-$$"
mkdir -p "$SCRATCH/config" "$SCRATCH/work" "$SCRATCH/cache" "$SCRATCH/log"

SIM_PID_SAVED="" BUF_PID=""
cleanup() {
  if [ -n "$BUF_PID" ] && kill -0 "$BUF_PID" 2>/dev/null; then
    kill -TERM "$BUF_PID" 2>/dev/null || true
    wait "$BUF_PID" 2>/dev/null || true
  fi
  [ -n "${SIM_IN:-}" ] && { exec {SIM_IN}>&- 2>/dev/null || true; }
  [ -n "$SIM_PID_SAVED" ] && { wait "$SIM_PID_SAVED" 2>/dev/null || true; }
  rm -f "/dev/shm/qdpc.$AREA"
  # The key file of the service's single-instance semaphore (the service
  # removes the semaphore itself when it stops).
  rm -f "/dev/shm/qdBuffer.${AREA}_sema" "/tmp/qdBuffer.${AREA}_sema"
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# A config centre and two data nodes; qdsim runs while its input is open.
coproc SIM { exec "$QDSIM" --cc 127.0.0.1:0 --dn 127.0.0.1:0 --dn 127.0.0.1:0; }
SIM_IN=${SIM[1]}
SIM_OUT=${SIM[0]}
SIM_PID_SAVED=$SIM_PID
declare -A PORT
DNS=()
CC=""
while read -r -t 30 kind ip port name <&"$SIM_OUT"; do
  case "$kind" in
    cc) CC=$name; PORT[$name]=$port ;;
    dn) PORT[$name]=$port; DNS+=("$name") ;;
    ready) break ;;
  esac
done
[ -n "$CC" ] && [ "${#DNS[@]}" -eq 2 ] || { echo "buffer_demo.sh: qdsim did not start" >&2; exit 1; }
# One control line; its answer in ANSWER (the coprocess's pipes are not
# open in subshells, so no command substitution).
sim() {
  echo "$*" >&"$SIM_IN"
  read -r -t 30 ANSWER <&"$SIM_OUT"
  case "$ANSWER" in ok*) ;; *) echo "buffer_demo.sh: qdsim: $* -> $ANSWER" >&2; exit 1 ;; esac
}
sim user "$USER_NAME" "$PASSWORD"
# The config centre's catalogue names both nodes; a tag id carries its
# node's id in its top 7 bits. Each node holds local tags 1 to 4.
TAGS=()
for dn in "${DNS[@]}"; do
  sim datanode "$CC" "$dn" 127.0.0.1 "${PORT[$dn]}"
  id=${ANSWER#ok }
  for n in 1 2 3 4; do
    TAGS+=($(( (id << 25) | n )))
    sim tag "$dn" "${TAGS[-1]}" 2
  done
done
echo "config centre at 127.0.0.1:${PORT[$CC]}, data nodes ${DNS[0]} and ${DNS[1]}, tags ${TAGS[*]}"

cat >"$SCRATCH/config/DE3Deziri.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Config>
  <Buffer version="1.0" name="$AREA" memsizemb="16">
    <CacheFile Path="$SCRATCH/cache" Prefix="demo" SizeMb="16"/>
    <Send PeriodMs="100" ConnTimeOutSec="2" SendTimeOutSec="2"/>
  </Buffer>
</Config>
XML
cat >"$SCRATCH/config/ScribelClient.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ScribelClient level="info">
  <File path="../log/Buffer.log"/>
</ScribelClient>
XML

# The service keeps its console on a pipe that stays open until the end.
mkfifo "$SCRATCH/console"
(cd "$SCRATCH/work" && exec "$QDBUFFER" <"$SCRATCH/console" >"$SCRATCH/buffer.out" 2>&1) &
BUF_PID=$!
exec {CONSOLE}>"$SCRATCH/console"
for _ in $(seq 300); do
  grep -q "Q/q: Quit" "$SCRATCH/buffer.out" 2>/dev/null && break
  kill -0 "$BUF_PID" 2>/dev/null || { cat "$SCRATCH/buffer.out" >&2; exit 1; }
  sleep 0.1
done
echo "qdBuffer running on shared area $AREA"

# The collector sends; halfway through, one data node goes down for a while.
(cd "$SCRATCH/work" && exec "$COLLECTOR" 127.0.0.1 "${PORT[$CC]}" "$USER_NAME" "$PASSWORD" "$N" "${TAGS[@]}") \
  >"$SCRATCH/collector.out" &
COLLECTOR_PID=$!
for _ in $(seq 600); do
  grep -q half "$SCRATCH/collector.out" 2>/dev/null && break
  kill -0 "$COLLECTOR_PID" 2>/dev/null || break
  sleep 0.05
done
sim down "${DNS[1]}"
echo "data node ${DNS[1]} down"
sleep 2
sim up "${DNS[1]}"
echo "data node ${DNS[1]} up again"
wait "$COLLECTOR_PID" || { cat "$SCRATCH/collector.out" >&2; exit 1; }
grep "^sent" "$SCRATCH/collector.out"

# The service has drained once its cache file is empty and the queue is
# quiet; the reader then checks every record, retrying while some are on
# their way.
status=1
for _ in $(seq 60); do
  if (cd "$SCRATCH/work" && "$READER" 127.0.0.1 "${PORT[$CC]}" "$N" "${TAGS[@]}") \
      >"$SCRATCH/reader.out" 2>&1; then
    status=0
    break
  fi
  sleep 0.5
done
[ "$status" -eq 0 ] || sed -n '1,20p' "$SCRATCH/reader.out"
echo q >&"$CONSOLE"
wait "$BUF_PID" || status=1
BUF_PID=""
exec {CONSOLE}>&-
tail -n 1 "$SCRATCH/reader.out"
exit "$status"
