#!/usr/bin/env bash
# check-install.sh CMAKE BUILD_DIR SOURCE_DIR C_COMPILER [C_FLAGS]
# Installs BUILD_DIR into a temporary prefix, checks what landed there, builds
# examples/dn_demo.c against it twice (pkg-config, find_package) and runs both
# builds against the installed qdsim.
set -euo pipefail
CMAKE=$1 BUILD=$2 SRC=$3 CC=$4 FLAGS=${5:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
P=$WORK/prefix
fail() { echo "check-install: $*" >&2; exit 1; }
step() { # LOG COMMAND..: runs quietly, shows the log when it fails
  local log=$WORK/$1
  shift
  "$@" >"$log" 2>&1 || { tail -40 "$log"; fail "failed: $*"; }
}

step install.log "$CMAKE" --install "$BUILD" --prefix "$P"

for h in data_types.h os/os.h os/os_lock.h velora.h qdAPI.h Alarm.h qd3Struct.h qd3Enum.h TarnAPI.h qd3Expr.h \
  qdBufferAPI.h; do
  [ -f "$P/include/$h" ] || fail "include/$h not installed"
done
# Internal headers stay out.
[ ! -e "$P/include/qdNotifySource.h" ] || fail "the internal qdNotifySource.h is installed"
for p in qdsim qdBuffer; do
  [ -x "$P/bin/$p" ] || fail "bin/$p not installed"
done
for lib in qdOS qdDNAPI qdTarnAPI; do
  [ -f "$P/lib/pkgconfig/$lib.pc" ] || fail "lib/pkgconfig/$lib.pc not installed"
  [ -f "$P/lib/lib$lib.a" ] || fail "lib/lib$lib.a not installed"
  soname=$(readelf -d "$P/lib/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == lib$lib.so.[0-9]* ]] || fail "lib$lib.so has no versioned SONAME ($soname)"
done
# Installed binaries find their libraries beside themselves, never in the
# build tree.
for f in "$P"/lib/*.so "$P"/bin/*; do
  dyn=$(readelf -d "$f")
  grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib\]' <<<"$dyn" || fail "$f: RUNPATH is not \$ORIGIN/../lib"
  ! grep -qF "$BUILD" <<<"$dyn" || fail "$f names the build tree"
done

export PKG_CONFIG_PATH=$P/lib/pkgconfig
pkg-config --libs qdTarnAPI | grep -q -- '-lqdOS' || fail "qdTarnAPI.pc does not require qdOS"
# shellcheck disable=SC2046,SC2086
step pkg-config.log "$CC" -std=c11 -pedantic -Wall -Werror $FLAGS -o "$WORK/dn_demo_pc" \
  "$SRC/examples/dn_demo.c" $(pkg-config --cflags --libs qdDNAPI)

step consumer-configure.log "$CMAKE" -S "$SRC/tests/install/consumer" -B "$WORK/consumer" \
  -DCMAKE_PREFIX_PATH="$P" -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$FLAGS" \
  -DDEMO_SOURCE="$SRC/examples/dn_demo.c"
step consumer-build.log "$CMAKE" --build "$WORK/consumer"

for demo in "$WORK/dn_demo_pc" "$WORK/consumer/dn_demo"; do
  out=$(QDSIM="$P/bin/qdsim" DEMO="$demo" "$SRC/examples/demo.sh" 2>&1) || { echo "$out"; fail "$demo failed"; }
  grep -q "records of tag 1 in the second half: 6" <<<"$out" || { echo "$out"; fail "$demo: unexpected output"; }
done
# The first qdTarnAPI program, built against the installed headers alone, run
# against the installed qdsim.
# shellcheck disable=SC2046,SC2086
step tarn-pkg-config.log "$CC" -std=c11 -pedantic -Wall -Werror $FLAGS -o "$WORK/tarn_first" \
  "$SRC/examples/tarn_first.c" $(pkg-config --cflags --libs qdTarnAPI)
out=$(QDSIM="$P/bin/qdsim" PROGRAM="$WORK/tarn_first" "$SRC/examples/tarn_first.sh" 2>&1) ||
  { echo "$out"; fail "tarn_first failed"; }
grep -q "tarn_first: every call succeeded" <<<"$out" || { echo "$out"; fail "tarn_first: unexpected output"; }

# The installed files move with their prefix (programs built against it keep
# the path they were linked with: the README says so).
mv "$P" "$WORK/moved"
"$WORK/moved/bin/qdsim" --help >/dev/null || fail "qdsim does not run from a moved prefix"
echo "installed, built three times and ran against the installed qdsim"
