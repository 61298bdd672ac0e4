#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR VERSION
#
# Installs the build into a temporary prefix and uses it as an outside
# project would: checks what was installed (and that nothing of the tests or
# the tools' internals was), builds two outside projects against it, one
# with CMake (find_package(kavro CONFIG)) and one with pkg-config, each with
# a CreateKavro host and an engine host, and runs them against the installed
# `kavro server`: a right password logs in, a wrong one is refused.
set -euo pipefail
build="$1" src="$2" version="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }

# --- what was installed -------------------------------------------------
libdir="$(dirname "$(find "$prefix" -name libkavrolib.so.1 -print -quit)")"
[[ -d "$libdir" ]] || fail "no libkavrolib.so.1"
[[ -L "$libdir/libkavrolib.so" && -L "$libdir/libkavrolib.so.1" ]] || fail "libkavrolib.so links"
soname="$(LC_ALL=C readelf -d "$libdir/libkavrolib.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[[ "$soname" == libkavrolib.so.1 ]] || fail "SONAME '$soname'"
[[ -f "$prefix/include/kavro/kavro_dll.h" && -f "$prefix/include/kavro/core/engine/u_kavro_proto.h" ]] ||
  fail "headers missing"
[[ -x "$prefix/bin/kavro" ]] || fail "no bin/kavro"
unexpected="$(cd "$prefix" && find . -type f | grep -Ev \
  '^\./(bin/kavro|include/kavro/kavro_dll\.h|include/kavro/core/[a-z/]+/[A-Za-z_]+\.h|lib/.*(libkavrolib\.so\.1\.[0-9.]+|libkavro_(core|net|logger|model|engine)\.a|cmake/kavro/kavro[A-Za-z-]*\.cmake|pkgconfig/kavro(-core)?\.pc)|share/man/man1/kavro\.1\.gz|share/doc/(kavro|kavro-dev|libkavrolib[0-9]+)/(copyright|changelog\.gz))$' || true)"
[[ -z "$unexpected" ]] || fail "installed beside the package's files: $unexpected"
[[ "$("$prefix/bin/kavro" --version)" == "kavro $version" ]] || fail "kavro --version: $("$prefix/bin/kavro" --version)"
gzip -dc "$prefix/share/man/man1/kavro.1.gz" | grep -q "^\.TH KAVRO 1 .*kavro $version" || fail "man page"
echo "installed: $(cd "$prefix" && find . -type f | wc -l) files, $(du -sk "$prefix" | cut -f1) KiB"

# --- the server -------------------------------------------------------------
export KAVRO_TEST_PW="pw-$RANDOM$RANDOM"
"$prefix/bin/kavro" server --account alice --password-env KAVRO_TEST_PW --quiet >"$tmp/server.out" 2>&1 &
server_pid=$!
addr=""
for _ in $(seq 100); do
  addr="$(sed -n 's/^kavro server listening on \(.*\)$/\1/p' "$tmp/server.out" | head -1)"
  [[ -n "$addr" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.out"; fail "kavro server ended"; }
  sleep 0.1
done
[[ -n "$addr" ]] || fail "kavro server printed no address"
host="${addr%:*}" port="${addr##*:}"

# run_host NAME EXPECTED... : runs a host program with the right password,
# then with a wrong one.
run_host() {
  local exe="$1" line="$2" out
  out="$(KAVRO_PASSWORD="$KAVRO_TEST_PW" "$exe" "$host" "$port" alice 2>&1)" || fail "$exe: $out"
  [[ "$out" == *"$line"* ]] || fail "$exe printed: $out"
  if out="$(KAVRO_PASSWORD=wrong "$exe" "$host" "$port" alice 2>&1)"; then fail "$exe logged in with a wrong password"; fi
  [[ "$out" == *"login failed"* ]] || fail "$exe with a wrong password printed: $out"
  echo "$(basename "$exe"): logged in; refused with a wrong password"
}

# --- outside project 1: CMake ------------------------------------------------
cmake -S "$src/tests/package/consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DKAVRO_SAMPLES_DIR="$src/samples" >"$tmp/cmake.log" 2>&1 &&
  cmake --build "$tmp/cmake" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "CMake consumer build"; }
run_host "$tmp/cmake/abi_host" "logged in"
run_host "$tmp/cmake/engine_host" "engine logged in"

# --- outside project 2: pkg-config ---------------------------------------------
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[[ "$(pkg-config --modversion kavro)" == "$version" ]] || fail "pkg-config --modversion kavro"
mkdir -p "$tmp/pc"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$tmp/pc/abi_host" "$src/samples/host_linux.cpp" $(pkg-config --cflags --libs kavro) ||
  fail "pkg-config build of the CreateKavro host"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$tmp/pc/engine_host" "$src/tests/package/consumer/engine_host.cpp" \
  $(pkg-config --cflags --libs kavro-core) || fail "pkg-config build of the engine host"
LD_LIBRARY_PATH="$libdir" run_host "$tmp/pc/abi_host" "logged in"
run_host "$tmp/pc/engine_host" "engine logged in"

echo "install, CMake package and pkg-config: passed"
