#!/usr/bin/env bash
# check-install.sh CMAKE BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER JDK_BIN
# Installs BUILD_DIR into a temporary prefix as the README says (stripped),
# checks what landed there and its size, builds the examples against it
# (pkg-config, find_package; shared and static; C, C++ and Java, whose javac,
# java and jar are in JDK_BIN) and runs them against the installed qdsim;
# runs the installed buffer service from executable/ with a collector built
# against the prefix.
set -euo pipefail
CMAKE=$1 BUILD=$2 SRC=$3 CC=$4 CXX=$5 JDK=$6
WORK=$(mktemp -d)
BUF_PID=""
cleanup() {
  if [ -n "$BUF_PID" ] && kill -0 "$BUF_PID" 2>/dev/null; then
    kill -TERM "$BUF_PID" 2>/dev/null || true
    wait "$BUF_PID" 2>/dev/null || true
  fi
  [ -z "${AREA:-}" ] || rm -f "/dev/shm/qdpc.$AREA" "/dev/shm/qdBuffer.${AREA}_sema"
  rm -rf "$WORK"
}
trap cleanup EXIT
P=$WORK/prefix
unset LD_LIBRARY_PATH
fail() { echo "check-install: $*" >&2; exit 1; }
step() { # LOG COMMAND..: runs quietly, shows the log when it fails
  local log=$WORK/$1
  shift
  "$@" >"$log" 2>&1 || { tail -40 "$log"; fail "failed: $*"; }
}

step install.log "$CMAKE" --install "$BUILD" --prefix "$P" --strip
# No debug information is left in what a stripped install copies, and the
# whole stays below the size the README states.
for f in "$P"/lib/*.a "$P"/lib/*.so "$P"/bin/* "$P"/executable/*; do
  sections=$(readelf -S "$f" 2>/dev/null || true)
  ! grep -q '\.debug_info' <<<"$sections" || fail "$f keeps its debug information"
done
bound=$(sed -n 's/.*the install test holds it under \([0-9][0-9]*\) MB.*/\1/p' "$SRC/README.md")
[ -n "$bound" ] || fail "README.md states no bound of the installed size"
size=$(du -sm "$P" | cut -f1)
[ "$size" -lt "$bound" ] || fail "the installation takes $size MB, the README says under $bound MB"
# The reference: README.md with the documents it links, and the format of
# the log configuration that the installed sample names.
for f in README.md docs/result-codes.md ScribelClient.md; do
  [ -s "$P/share/doc/qdSDK/$f" ] || fail "share/doc/qdSDK/$f not installed"
done
named=$(grep -o 'share/doc/[^ ;)]*' "$P/config/ScribelClient.xml" | head -1)
[ -n "$named" ] && [ -f "$P/$named" ] || fail "config/ScribelClient.xml names '$named', which is not installed"
# Every file the installed README links is installed beside it.
links=$(grep -o '](\([^)#]*\))' "$P/share/doc/qdSDK/README.md" | sed 's/^](//; s/)$//' | sort -u)
[ -n "$links" ] || fail "no links found in the installed README.md"
for link in $links; do
  [ -f "$P/share/doc/qdSDK/$link" ] || fail "README.md links $link, which is not installed beside it"
done
# A staged install (DESTDIR, as packages are made) puts everything under the
# stage once, the samples included.
step stage.log env DESTDIR="$WORK/stage" "$CMAKE" --install "$BUILD" --prefix /opt/qd
for f in config/DE3Deziri.xml config/ScribelClient.xml executable/qdBuffer lib/libqdTarnAPI.so; do
  [ -e "$WORK/stage/opt/qd/$f" ] || fail "DESTDIR install: $f is not under the stage"
done
[ "$(ls "$WORK/stage")" = opt ] || fail "DESTDIR install: files outside the stage's prefix: $(ls "$WORK/stage")"
rm -rf "$WORK/stage"

for h in data_types.h os/os.h os/os_lock.h velora.h qdAPI.h Alarm.h qd3Struct.h qd3Enum.h TarnAPI.h qd3Expr.h \
  qdBufferAPI.h Scribel.h; do
  [ -f "$P/include/$h" ] || fail "include/$h not installed"
done
# Internal headers stay out.
[ ! -e "$P/include/qdNotifySource.h" ] || fail "the internal qdNotifySource.h is installed"
# The installed root: the system's programs in executable/ (which reads
# ../config/), test tools in bin/, the bridge beside the other libraries.
for f in executable/qdBuffer bin/qdsim; do
  [ -x "$P/$f" ] || fail "$f not installed"
done
for f in config/DE3Deziri.xml config/ScribelClient.xml share/java/qdDataSDK.jar lib/libqdDataSDK.so \
  lib/libqdBufferAPI.so lib/libqdProcComm.so lib/libScribel.so lib/pkgconfig/qdBufferAPI.pc; do
  [ -f "$P/$f" ] || fail "$f not installed"
done
for f in bin/qdBuffer executable/LogAPI.xml; do
  [ ! -e "$P/$f" ] || fail "$f is installed"
done
for lib in qdOS qdDNAPI qdTarnAPI qdBufferAPI qdProcComm; do
  [ -f "$P/lib/pkgconfig/$lib.pc" ] || fail "lib/pkgconfig/$lib.pc not installed"
  [ -f "$P/lib/lib$lib.a" ] || fail "lib/lib$lib.a not installed"
  soname=$(readelf -d "$P/lib/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == lib$lib.so.[0-9]* ]] || fail "lib$lib.so has no versioned SONAME ($soname)"
done
# Installed binaries find their libraries beside themselves, never in the
# build tree.
for f in "$P"/lib/*.so "$P"/bin/* "$P"/executable/*; do
  dyn=$(readelf -d "$f")
  grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib\]' <<<"$dyn" || fail "$f: RUNPATH is not \$ORIGIN/../lib"
  ! grep -qF "$BUILD" <<<"$dyn" || fail "$f names the build tree"
  # Every library it loads is found, none in the build tree.
  deps=$(ldd "$f")
  ! grep -q "not found" <<<"$deps" || { echo "$deps"; fail "$f: a library is not found"; }
  ! grep -qF "$BUILD" <<<"$deps" || { echo "$deps"; fail "$f loads a library of the build tree"; }
done
# The VM loads the bridge by its plain name: no SOVERSION.
soname=$(readelf -d "$P/lib/libqdDataSDK.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ -z $soname || $soname == libqdDataSDK.so ]] || fail "libqdDataSDK.so has the SONAME $soname"
! ls "$P"/lib/libqdDataSDK.so.* >/dev/null 2>&1 || fail "libqdDataSDK.so is installed with a version"
# The jar holds a class for every source of com/korvane/ and nothing else
# (no test class).
"$JDK/jar" tf "$P/share/java/qdDataSDK.jar" | grep '\.class$' | sort >"$WORK/jar.txt"
(cd "$SRC/src/qdDataSDK/java" && find com/korvane -name '*.java') | sed 's/\.java$/.class/' | sort >"$WORK/sources.txt"
[ -s "$WORK/sources.txt" ] || fail "no Java sources found"
missing=$(comm -13 "$WORK/jar.txt" "$WORK/sources.txt")
[ -z "$missing" ] || fail "classes missing from the jar: $missing"
extra=$(sed 's/\$[^/]*\.class$/.class/' "$WORK/jar.txt" | sort -u | comm -23 - "$WORK/sources.txt")
[ -z "$extra" ] || fail "classes in the jar without a source of com/korvane/: $extra"

export PKG_CONFIG_PATH=$P/lib/pkgconfig
pkg-config --libs qdTarnAPI | grep -q -- '-lqdOS' || fail "qdTarnAPI.pc does not require qdOS"
# shellcheck disable=SC2046
step pkg-config.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/dn_demo_pc" \
  "$SRC/examples/dn_demo.c" $(pkg-config --cflags --libs qdDNAPI)

step consumer-configure.log "$CMAKE" -S "$SRC/tests/install/consumer" -B "$WORK/consumer" \
  -DCMAKE_PREFIX_PATH="$P" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_CXX_COMPILER="$CXX" \
  -DDEMO_SOURCE="$SRC/examples/dn_demo.c" -DTARN_EXAMPLE_SOURCE="$SRC/examples/tarn_example.cpp"
step consumer-build.log "$CMAKE" --build "$WORK/consumer"
step consumer-c-configure.log "$CMAKE" -S "$SRC/tests/install/consumer-c" -B "$WORK/consumer-c" \
  -DCMAKE_PREFIX_PATH="$P" -DCMAKE_C_COMPILER="$CC" \
  -DTARN_FIRST_SOURCE="$SRC/examples/tarn_first.c" -DCOLLECTOR_SOURCE="$SRC/examples/buffer_collector.c" \
  -DSCRIBEL_SOURCE="$SRC/tests/install/scribel_user.c"
step consumer-c-build.log "$CMAKE" --build "$WORK/consumer-c"

# The installed log layer: a program of its header and library, built with
# pkg-config and with the CMake package, writes its line.
# shellcheck disable=SC2046
step scribel.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/scribel_user_pc" \
  "$SRC/tests/install/scribel_user.c" $(pkg-config --cflags --libs Scribel)
for prog in "$WORK/scribel_user_pc" "$WORK/consumer-c/scribel_user"; do
  dir=$(mktemp -d "$WORK/scribel.XXXXXX")
  echo '<ScribelClient level="info"><File path="user.log"/></ScribelClient>' >"$dir/ScribelClient.xml"
  "$prog" "$dir/ScribelClient.xml" >"$dir/out" 2>&1 || { cat "$dir/out"; fail "$prog failed"; }
  grep -q "\[user\] .*\[INFO\] \[Velora.User\] .*written through Scribel" "$dir/user.log" ||
    { cat "$dir/user.log"; fail "$prog: its line is not in the log"; }
done

for demo in "$WORK/dn_demo_pc" "$WORK/consumer/dn_demo"; do
  out=$(QDSIM="$P/bin/qdsim" DEMO="$demo" "$SRC/examples/demo.sh" 2>&1) || { echo "$out"; fail "$demo failed"; }
  grep -q "records of tag 1 in the second half: 6" <<<"$out" || { echo "$out"; fail "$demo: unexpected output"; }
done
# The README's first program as a newcomer copies it, built with its lines
# (the shared libraries, and the archives) and run against a data node of
# qdsim with the int32 tag 1 it saves.
awk '/^```c$/ { f = 1; next } f && /^```$/ { exit } f' "$SRC/README.md" >"$WORK/first.c"
[ -s "$WORK/first.c" ] || fail "README.md shows no first C program"
# shellcheck disable=SC2046
step first.log "$CC" "$WORK/first.c" $(pkg-config --cflags --libs qdDNAPI) -o "$WORK/first"
first=("$WORK/first")
# shellcheck disable=SC2046
step first-static.log "$CC" "$WORK/first.c" $(pkg-config --cflags qdDNAPI) \
  -Wl,-Bstatic $(pkg-config --static --libs qdDNAPI) -Wl,-Bdynamic -o "$WORK/first_static"
first+=("$WORK/first_static")
for exe in "${first[@]}"; do
  out=$(
    # shellcheck source=examples/qdsim.sh
    . "$SRC/examples/qdsim.sh"
    qdsim_start "$P/bin/qdsim" --dn 127.0.0.1:0 --tag 1:2
    "$exe" 127.0.0.1 "${PORT[dn1]}" 2>&1
  ) || { echo "$out"; fail "$exe (README.md's first program) failed"; }
  grep -q "^sn_save_snapshot: 0$" <<<"$out" || { echo "$out"; fail "$exe: unexpected output"; }
done
# The same recipe for a program whose calls reach the library's protobuf
# code (calculated and SPC tags): the archives' C++ runtime must come after
# protobuf's.
# shellcheck disable=SC2046
step calc-spc-static.log "$CC" -std=c11 -pedantic -Wall -Werror "$SRC/tests/install/calc_spc.c" \
  $(pkg-config --cflags qdDNAPI) -Wl,-Bstatic $(pkg-config --static --libs qdDNAPI) -Wl,-Bdynamic \
  -o "$WORK/calc_spc_static"
out=$(
  # shellcheck source=examples/qdsim.sh
  . "$SRC/examples/qdsim.sh"
  qdsim_start "$P/bin/qdsim" --dn 127.0.0.1:0
  "$WORK/calc_spc_static" 127.0.0.1 "${PORT[dn1]}" 2>&1
) || { echo "$out"; fail "calc_spc_static failed"; }

# The first qdTarnAPI program, built against the installed headers alone, run
# against the installed qdsim.
# shellcheck disable=SC2046
step tarn-pkg-config.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/tarn_first" \
  "$SRC/examples/tarn_first.c" $(pkg-config --cflags --libs qdTarnAPI)
# The same program linked statically: with the archives of the CMake
# package's static target, and with the line pkg-config --static gives
# (all of it from archives).
static=("$WORK/consumer-c/tarn_first_static")
# shellcheck disable=SC2046
step tarn-static.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/tarn_first_static_pc" \
  "$SRC/examples/tarn_first.c" $(pkg-config --cflags qdTarnAPI) \
  -Wl,-Bstatic $(pkg-config --static --libs qdTarnAPI) -Wl,-Bdynamic
# shellcheck disable=SC2046
step collector-static.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/buffer_collector_static_pc" \
  "$SRC/examples/buffer_collector.c" $(pkg-config --cflags qdBufferAPI) \
  -Wl,-Bstatic $(pkg-config --static --libs qdBufferAPI) -Wl,-Bdynamic
# shellcheck disable=SC2046
step dn-static.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/dn_demo_static_pc" \
  "$SRC/examples/dn_demo.c" $(pkg-config --cflags qdDNAPI) \
  -Wl,-Bstatic $(pkg-config --static --libs qdDNAPI) -Wl,-Bdynamic
out=$(QDSIM="$P/bin/qdsim" DEMO="$WORK/dn_demo_static_pc" "$SRC/examples/demo.sh" 2>&1) ||
  { echo "$out"; fail "dn_demo_static_pc failed"; }
grep -q "records of tag 1 in the second half: 6" <<<"$out" || { echo "$out"; fail "dn_demo_static_pc: unexpected output"; }
static+=("$WORK/tarn_first_static_pc" "$WORK/buffer_collector_static_pc" "$WORK/dn_demo_static_pc")
static+=("$WORK/calc_spc_static")
static+=("$WORK/consumer-c/buffer_collector_static")
for prog in "${static[@]}"; do
  dyn=$(readelf -d "$prog")
  ! grep -E 'NEEDED.*lib(qd|Scribel)' <<<"$dyn" || fail "$prog loads a qd shared library"
done
for prog in "$WORK/tarn_first" "${static[@]}"; do
  [[ $prog == *tarn_first* ]] || continue
  out=$(QDSIM="$P/bin/qdsim" PROGRAM="$prog" "$SRC/examples/tarn_first.sh" 2>&1) ||
    { echo "$out"; fail "$prog failed"; }
  grep -q "tarn_first: every call succeeded" <<<"$out" || { echo "$out"; fail "$prog: unexpected output"; }
done

# What the headers state of the masks the tag adds require, the order of
# history records and the condition queries, against the installed qdsim:
# one value a minute at minutes 0 to 9 of an int32 tag.
# shellcheck disable=SC2046
step masks.log "$CC" -std=c11 -pedantic -Wall -Werror -o "$WORK/masks_and_history" \
  "$SRC/tests/install/masks_and_history.c" $(pkg-config --cflags --libs qdTarnAPI qdDNAPI)
out=$(
  # shellcheck source=examples/qdsim.sh
  . "$SRC/examples/qdsim.sh"
  qdsim_start "$P/bin/qdsim" --cc 127.0.0.1:0 --dn 127.0.0.1:0
  qdsim_line datanode cc1 dn2 127.0.0.1 "${PORT[dn2]}"
  tag=$(( (${ANSWER#ok } << 25) | 1 ))
  qdsim_line tag dn2 "$tag" 2
  base=1700000000
  for i in 0 1 2 3 4 5 6 7 8 9; do
    qdsim_line value dn2 "$tag" $((base + 60 * i)) 0 192 "0${i}000000"
  done
  "$WORK/masks_and_history" "${PORT[dn2]}" "${PORT[cc1]}" "$tag" 1 "$base" 2>&1
) || { echo "$out"; fail "masks_and_history: the libraries do not do what the headers state"; }

# The C++ example, built against P with pkg-config and with the CMake
# package, runs against the installed qdsim; a fault injected into the data
# node is printed with its code and ends it with a non-zero status.
# shellcheck disable=SC2046
step tarn-example.log "$CXX" -std=c++17 -Wall -Werror -o "$WORK/tarn_example_pc" \
  "$SRC/examples/tarn_example.cpp" $(pkg-config --cflags --libs qdTarnAPI)
export QDSIM=$P/bin/qdsim
for prog in "$WORK/tarn_example_pc" "$WORK/consumer/tarn_example"; do
  out=$("$SRC/examples/tarn_example.sh" "$prog" 2>&1) || { echo "$out"; fail "$prog failed"; }
  grep -q "history of level: 3 records" <<<"$out" && grep -q "tarn_example: every step succeeded" <<<"$out" ||
    { echo "$out"; fail "$prog: unexpected output"; }
done
if out=$(EXAMPLE_FAULT="error dn2 any 117001 -1" "$SRC/examples/tarn_example.sh" "$WORK/tarn_example_pc" 2>&1); then
  echo "$out"
  fail "tarn_example succeeded against a failing data node"
fi
grep -q "(failed)" <<<"$out" && grep -q "117001" <<<"$out" && grep -q "tarn_example: a step failed" <<<"$out" ||
  { echo "$out"; fail "tarn_example: the injected code is not shown"; }

# The Java example through the installed jar and bridge.
JAR=$P/share/java/qdDataSDK.jar
step javac.log "$JDK/javac" -Xlint:all -Werror -cp "$JAR" -d "$WORK/classes" "$SRC/examples/java/TarnExample.java"
out=$("$SRC/examples/tarn_example.sh" "$JDK/java" -Xcheck:jni -Djava.library.path="$P/lib" \
  -cp "$JAR:$WORK/classes" TarnExample 2>&1) || { echo "$out"; fail "TarnExample failed"; }
grep -q "TarnExample: every step succeeded" <<<"$out" && grep -qE "^getRegisterTagSnNum +3$" <<<"$out" &&
  ! grep -q "WARNING" <<<"$out" ||
  { echo "$out"; fail "TarnExample: unexpected output"; }

# The buffer service as installed. A user's edit of the sample survives a
# reinstall (here: a shared area of this run's own and a smaller cache file).
AREA="qdinst-$$"
sed -i "s/name=\"qdBuffer\"/name=\"$AREA\"/; s/SizeMb=\"[0-9]*\"/SizeMb=\"8\"/" "$P/config/DE3Deziri.xml"
grep -q "name=\"$AREA\"" "$P/config/DE3Deziri.xml" || fail "the sample names no shared area qdBuffer"
step reinstall.log "$CMAKE" --install "$BUILD" --prefix "$P" --strip
grep -q "name=\"$AREA\"" "$P/config/DE3Deziri.xml" || fail "a reinstall replaced the edited DE3Deziri.xml"
# A LogAPI.xml beside the programs turns the libraries' log on.
echo '<log level="info"/>' >"$P/executable/LogAPI.xml"
# shellcheck disable=SC2046
step collector.log "$CC" -std=c11 -Wall -Werror -o "$WORK/buffer_collector" \
  "$SRC/examples/buffer_collector.c" $(pkg-config --cflags --libs qdBufferAPI)
# shellcheck disable=SC2046
step reader.log "$CC" -std=c11 -Wall -Werror -o "$WORK/buffer_reader" \
  "$SRC/examples/buffer_reader.c" $(pkg-config --cflags --libs qdTarnAPI)
# shellcheck source=examples/qdsim.sh
. "$SRC/examples/qdsim.sh"
qdsim_start "$QDSIM" --cc 127.0.0.1:0 --dn 127.0.0.1:0
trap 'qdsim_stop; cleanup' EXIT
qdsim_line datanode cc1 dn2 127.0.0.1 "${PORT[dn2]}"
node=${ANSWER#ok }
qdsim_line user admin admin123
TAGS=()
for n in 1 2; do
  TAGS+=($(( (node << 25) | n )))
  qdsim_line tag dn2 "${TAGS[-1]}" 2
done
mkfifo "$WORK/console"
# The service and the collector read ../config/ of their working directory,
# whatever the root "Velora" names.
export Velora=$WORK/elsewhere
(cd "$P/executable" && exec ./qdBuffer <"$WORK/console" >"$WORK/buffer.out" 2>&1) &
BUF_PID=$!
exec {CONSOLE}>"$WORK/console"
for _ in $(seq 300); do
  grep -q "Q/q: Quit" "$WORK/buffer.out" && break
  kill -0 "$BUF_PID" 2>/dev/null || { cat "$WORK/buffer.out"; fail "qdBuffer ended"; }
  sleep 0.1
done
# It names the full path of the file it read.
grep -qxF "config file path is $(realpath "$P")/config/DE3Deziri.xml" "$WORK/buffer.out" ||
  { cat "$WORK/buffer.out"; fail "qdBuffer did not read ../config/DE3Deziri.xml"; }
(cd "$P/executable" && "$WORK/buffer_collector" 127.0.0.1 "${PORT[cc1]}" admin admin123 200 "${TAGS[@]}") \
  >"$WORK/collector.out" 2>&1 || { cat "$WORK/collector.out"; fail "buffer_collector failed"; }
arrived=no
for _ in $(seq 60); do
  if "$WORK/buffer_reader" 127.0.0.1 "${PORT[cc1]}" 200 "${TAGS[@]}" >"$WORK/reader.out" 2>&1; then
    arrived=yes
    break
  fi
  sleep 0.5
done
[ $arrived = yes ] || { cat "$WORK/reader.out" "$WORK/buffer.out"; fail "the collector's records did not arrive"; }
echo q >&"$CONSOLE"
status=0
wait "$BUF_PID" || status=$?
BUF_PID=""
exec {CONSOLE}>&-
[ $status -eq 0 ] || { cat "$WORK/buffer.out"; fail "qdBuffer ended with status $status on q"; }
[ -f "$P/cache/qdBuffer_buffer.buf" ] || fail "no cache file cache/qdBuffer_buffer.buf in the root"
[ -s "$P/executable/qdBuffer_TarnAPI.txt" ] || fail "no executable/qdBuffer_TarnAPI.txt with LogAPI.xml there"
[ -f "$P/log/Buffer.log" ] || fail "no log/Buffer.log in the root"
unset Velora

# The installed files move with their prefix (programs built against it keep
# the path they were linked with: the README says so).
mv "$P" "$WORK/moved"
"$WORK/moved/bin/qdsim" --help >/dev/null || fail "qdsim does not run from a moved prefix"
echo "installed; the examples and the buffer service ran against the installed qdsim"
