# examples/qdsim.sh: sourced by the demo scripts. Runs qdsim as a coprocess
# for as long as the script runs (it ends when its standard input closes).
#
#   qdsim_start QDSIM ARG...   starts it and reads its server lines: KIND[NAME]
#                              is each server's kind, PORT[NAME] its port
#   qdsim_line LINE...         sends one control line; fails unless "ok...",
#                              which it leaves in ANSWER
#   qdsim_need NAME FILE...    fails naming a program that is not there

declare -A KIND PORT
qdsim_start() {
  local prog=$1
  shift
  coproc SIM { exec "$prog" "$@"; }
  SIM_IN=${SIM[1]}
  SIM_OUT=${SIM[0]}
  SIM_PID_SAVED=$SIM_PID
  trap qdsim_stop EXIT
  local kind ip port name
  while read -r -t 30 kind ip port name <&"$SIM_OUT"; do
    [ "$kind" = ready ] && return 0
    KIND[$name]=$kind
    PORT[$name]=$port
  done
  echo "qdsim did not start" >&2
  exit 1
}
qdsim_stop() {
  exec {SIM_IN}>&- 2>/dev/null || true
  wait "$SIM_PID_SAVED" 2>/dev/null || true
}
qdsim_line() {
  echo "$*" >&"$SIM_IN"
  ANSWER=""
  read -r -t 30 ANSWER <&"$SIM_OUT"
  [[ $ANSWER == ok* ]] || { echo "qdsim: $* -> $ANSWER" >&2; exit 1; }
}
qdsim_need() {
  local script=$1 f
  shift
  for f in "$@"; do
    [ -x "$f" ] || { echo "$script: $f is missing; build first" >&2; exit 1; }
  done
}
