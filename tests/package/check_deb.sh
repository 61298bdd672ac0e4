#!/usr/bin/env bash
# check_deb.sh BUILD_DIR SOURCE_DIR VERSION
#
# Builds the Debian packages with CPack (the build must be configured with
# CMAKE_INSTALL_PREFIX=/usr), runs lintian on them (any error fails),
# installs them with `dpkg --root` into a throwaway root (never into the
# machine itself), runs the tool from there, builds and runs a host against
# the library in that root, and removes the packages again.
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

command -v lintian >/dev/null || fail "lintian is not installed"
(cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
arch="$(dpkg --print-architecture)"
debs=()
for p in libkavrolib1 kavro kavro-dev; do
  f="$tmp/out/${p}_${version}_${arch}.deb"
  [[ -f "$f" ]] || fail "no $(basename "$f")"
  debs+=("$f")
  echo "$(basename "$f"): $(stat -c %s "$f") octets, installed size $(dpkg-deb -f "$f" Installed-Size) KiB"
done

# lintian: warnings are shown, errors fail.
lintian_out="$(lintian "${debs[@]}" 2>&1 | grep -v '^running with root privileges' || true)"
echo "lintian: ${lintian_out:-no tags}"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

# A throwaway root with an empty dpkg database. The packages' dependencies
# are not in it (--force-depends); their maintainer scripts do nothing and
# run outside a chroot.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless)
[[ "$(id -u)" -eq 0 ]] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --root -i"; }
for p in libkavrolib1 kavro kavro-dev; do
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$p" | grep -q 'install ok installed' ||
    fail "$p is not installed in the throwaway root"
done

tool="$root/usr/bin/kavro"
[[ "$("$tool" --version)" == "kavro $version" ]] || fail "kavro --version: $("$tool" --version)"
"$tool" sample | "$tool" decode >/dev/null || fail "kavro sample | kavro decode"
libdir="$(dirname "$(find "$root/usr/lib" -name libkavrolib.so.1 -print -quit)")"

# The library of the root, through its pkg-config file, against the tool's server.
export KAVRO_TEST_PW="pw-$RANDOM$RANDOM"
"$tool" server --account alice --password-env KAVRO_TEST_PW --quiet >"$tmp/server.out" 2>&1 &
server_pid=$!
addr=""
for _ in $(seq 100); do
  addr="$(sed -n 's/^kavro server listening on \(.*\)$/\1/p' "$tmp/server.out" | head -1)"
  [[ -n "$addr" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.out"; fail "kavro server ended"; }
  sleep 0.1
done
[[ -n "$addr" ]] || fail "kavro server printed no address"
flags="$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs kavro)" ||
  fail "pkg-config kavro in the root"
# shellcheck disable=SC2086
c++ -std=c++17 -o "$tmp/host" "$src/samples/host_linux.cpp" $flags || fail "host build against the root"
out="$(LD_LIBRARY_PATH="$libdir" KAVRO_PASSWORD="$KAVRO_TEST_PW" "$tmp/host" "${addr%:*}" "${addr##*:}" alice 2>&1)" ||
  fail "host: $out"
[[ "$out" == *"logged in"* ]] || fail "host printed: $out"
echo "the root's kavro tool runs; a host built against the root's library logged in at its server"

"${dpkg_root[@]}" -P kavro-dev kavro libkavrolib1 >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --root -P"; }
left="$(find "$root/usr" -type f -o -type l 2>/dev/null || true)"
[[ -z "$left" ]] || fail "left after removal: $left"
echo "Debian packages: passed"
