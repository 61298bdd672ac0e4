#!/bin/sh
# Wall time per inbound message through kavrolib: the native build and the
# Windows build under wine, one after the other on the same machine, each
# next to raw reads of the same stream on that platform. Each figure is the
# best of three runs (the machine may be busy with other work).
#   tests/bench/lib_wine_vs_native.sh [MESSAGES]
# Needs build/native and build/win32 with lib_stream_host and kavrolib built
# (the win32 build's wine prefix is used as the tests use it).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-200000}
export WINEPREFIX="$root/build/win32/wineprefix" WINEDEBUG=-all
# One wine server for all runs (it ends by itself 10 s after the last).
wineserver -p10 >/dev/null 2>&1 || true
native_host() { "$root/build/native/tests/lib/lib_stream_host" "$@"; }
wine_host() { (cd "$root/build/win32/lib" && wine "$root/build/win32/tests/lib/lib_stream_host.exe" "$@" | tr -d '\r'); }
ns() { sed -n 's/.*ns_per_message=\([0-9.]*\).*/\1/p'; }
best() {
  b=""
  for _ in 1 2 3; do
    v=$("$@" | ns)
    if [ -z "$b" ] || awk -v v="$v" -v b="$b" 'BEGIN { exit !(v < b) }'; then b=$v; fi
  done
  echo "$b"
}
lib=$(best native_host "$root/build/native/lib/libkavrolib.so" "$n")
raw=$(best native_host --raw "$n")
wlib=$(best wine_host kavrolib.dll "$n")
wraw=$(best wine_host --raw "$n")
echo "ns per message ($n messages, best of 3):"
echo "  native: library $lib, raw reads $raw"
echo "  wine:   library $wlib, raw reads $wraw"
awk -v a="$lib" -v b="$wlib" -v c="$raw" -v d="$wraw" \
  'BEGIN { printf "  wine/native: library %.2f, raw reads %.2f; library minus raw reads: native %.0f ns, wine %.0f ns\n", b / a, d / c, a - c, b - d }'
