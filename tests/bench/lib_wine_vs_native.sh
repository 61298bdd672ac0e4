#!/bin/sh
# Wall time per inbound message through kavrolib: the native build and the
# Windows build under wine, one after the other on the same machine.
#   tests/bench/lib_wine_vs_native.sh [MESSAGES]
# Needs build/native and build/win32 with lib_stream_host and kavrolib built
# (the win32 build's wine prefix is used as the tests use it).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-200000}
native=$("$root/build/native/tests/lib/lib_stream_host" "$root/build/native/lib/libkavrolib.so" "$n")
win32=$(cd "$root/build/win32/lib" && WINEPREFIX="$root/build/win32/wineprefix" WINEDEBUG=-all \
  wine "$root/build/win32/tests/lib/lib_stream_host.exe" kavrolib.dll "$n" | tr -d '\r')
ns() { echo "$1" | sed -n 's/.*ns_per_message=\([0-9.]*\).*/\1/p'; }
echo "native: $native"
echo "wine:   $win32"
awk -v a="$(ns "$native")" -v b="$(ns "$win32")" 'BEGIN { printf "wine/native wall time per message: %.2f\n", b / a }'
