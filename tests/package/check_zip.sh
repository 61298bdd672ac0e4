#!/usr/bin/env bash
# check_zip.sh BUILD_DIR SOURCE_DIR VERSION WINE_RUN CXX WITH_AX
#
# Builds the Windows zip with CPack (cross build), checks its contents
# (kavro_ax.dll and a type library too when WITH_AX is 1), unpacks it into a
# folder with blanks in its name, builds the minimal host from the zip's own
# source and header, and runs it under wine from that folder against the
# zip's `kavro.exe server`.
set -euo pipefail
build="$1" src="$2" version="$3" wine_run="$(realpath "$4")" cxx="$5" with_ax="$6"

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

(cd "$build" && cpack -G ZIP -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
name="kavro-$version-win32"
zip="$tmp/out/$name.zip"
[[ -f "$zip" ]] || fail "no $name.zip"
echo "$name.zip: $(stat -c %s "$zip") octets"
unzip -l "$zip" | sed -n 's/^ *\([0-9][0-9]*\) .*  \(kavro-.*[^/]\)$/  \2 \1/p'

dir="$tmp/Program Files/kavro test"
mkdir -p "$dir"
unzip -q "$zip" -d "$dir" || fail "unzip"
top="$dir/$name"
for f in kavrolib.dll kavro.exe kavro_dll.h README-windows.txt host_win32.cpp; do
  [[ -f "$top/$f" ]] || fail "$f is not in the zip"
done
if [[ "$with_ax" == 1 ]]; then
  [[ -f "$top/kavro_ax.dll" ]] || fail "kavro_ax.dll is not in the zip"
  compgen -G "$top/*.tlb" >/dev/null || fail "no type library in the zip"
fi
unexpected="$(cd "$top" && find . -type f | grep -Ev '^\./(kavrolib\.dll|kavro_ax\.dll|kavro\.exe|kavro_dll\.h|README-windows\.txt|host_win32\.cpp|[A-Za-z_]+\.tlb)$' || true)"
[[ -z "$unexpected" ]] || fail "unexpected files in the zip: $unexpected"

# The minimal host, from the zip's own source and header, beside the DLL.
"$cxx" -std=c++17 -I"$top" -o "$top/host.exe" "$top/host_win32.cpp" -loleaut32 -static ||
  fail "the minimal host does not build from the zip"

cd "$top"
v="$("$wine_run" ./kavro.exe --version | tr -d '\r')"
[[ "$v" == "kavro $version" ]] || fail "kavro.exe --version: $v"

export KAVRO_TEST_PW="pw-$RANDOM$RANDOM"
"$wine_run" ./kavro.exe server --account alice --password-env KAVRO_TEST_PW --quiet >"$tmp/server.out" 2>&1 &
server_pid=$!
addr=""
for _ in $(seq 300); do
  addr="$(tr -d '\r' <"$tmp/server.out" | sed -n 's/^kavro server listening on \(.*\)$/\1/p' | head -1)"
  [[ -n "$addr" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.out"; fail "kavro.exe server ended"; }
  sleep 0.1
done
[[ -n "$addr" ]] || fail "kavro.exe server printed no address"

out="$(KAVRO_PASSWORD="$KAVRO_TEST_PW" "$wine_run" ./host.exe "${addr%:*}" "${addr##*:}" alice 2>&1 | tr -d '\r')" ||
  fail "host.exe: $out"
[[ "$out" == *"logged in"* ]] || fail "host.exe printed: $out"
if out="$(KAVRO_PASSWORD=wrong "$wine_run" ./host.exe "${addr%:*}" "${addr##*:}" alice 2>&1 | tr -d '\r')"; then
  fail "host.exe logged in with a wrong password"
fi
[[ "$out" == *"login failed"* ]] || fail "host.exe with a wrong password printed: $out"
echo "host.exe in '$(basename "$dir")/$name' logged in at the zip's kavro.exe server; a wrong password was refused"
echo "Windows zip: passed"
