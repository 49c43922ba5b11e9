#!/usr/bin/env bash
# check_natives.sh HEADER_DIR EXPORTS_DIR: the functions the javac -h headers
# declare equal the names of the export lists, the conversion functions
# (names without the Java_ prefix) aside.
set -euo pipefail
declared=$(grep -ho 'Java_[A-Za-z0-9_]*' "$1"/*.h | sort -u)
listed=$(cat "$2"/*.txt | sed 's/#.*//' | tr -d ' \t' | grep '^Java_' | sort -u)
if [ "$declared" != "$listed" ]; then
  diff <(echo "$declared") <(echo "$listed") | sed 's/^</declared only:/; s/^>/listed only:/'
  exit 1
fi
echo "natives ok: $(echo "$declared" | wc -l)"
