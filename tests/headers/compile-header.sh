#!/usr/bin/env bash
# compile-header.sh CC CXX INCLUDE_DIR HEADER
# Compiles HEADER alone as C11 and as C++17, pedantic, warnings as errors.
set -euo pipefail
CC=$1 CXX=$2 INC=$3 H=$4
# A declaration after the include keeps the unit non-empty (ISO C).
unit=$(printf '#include "%s"\ntypedef int qd_header_compiles;\n' "$H")
flags=(-pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I "$INC")
if ! sed -n '1,5p' "$INC/$H" | grep -q 'C++ only'; then
  "$CC" -std=c11 "${flags[@]}" -x c - <<<"$unit"
  echo "$H: C11 ok"
fi
"$CXX" -std=c++17 "${flags[@]}" -x c++ - <<<"$unit"
echo "$H: C++17 ok"
