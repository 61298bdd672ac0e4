#!/usr/bin/env bash
# The two entry points of the project on a Debian 12 machine:
#   ./run.sh demo   build the kavro tool and run the main job
#   ./run.sh test   build every configuration and run every test
#   ./run.sh openssl-mingw   only the cross-built OpenSSL the test command uses
#   ./run.sh memcheck   the native tests once more, each program under valgrind
# Each installs the Debian packages it needs when they are missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${KAVRO_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc)"
FUZZ_SECONDS="${KAVRO_FUZZ_SECONDS:-20}"

DEMO_PACKAGES=(g++ cmake ninja-build pkg-config libssl-dev libicu-dev tzdata)
TEST_PACKAGES=("${DEMO_PACKAGES[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev
               clang libclang-rt-14-dev
               g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 libwine-dev:i386 python3
               openssl dnsmasq dante-server microsocks tinyproxy squid
               dpkg-dev file lintian zip unzip make perl clang-format)

log() { printf '\n=== %s\n' "$*"; }

# Installs the packages that are not installed yet; does nothing when all are.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  log "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# configure_and_build <dir> <cmake options...>
# Output goes to <dir>/build.log and is shown only when the build fails.
configure_and_build() {
  local dir="$1"; shift
  mkdir -p "$dir"
  if ! { cmake -S "$ROOT" -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$JOBS"; } >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log"
    echo "build failed in $dir (full log: $dir/build.log)" >&2
    return 1
  fi
}

# run_ctest <name> <dir> [ctest options...]: runs and remembers the summary.
SUMMARIES=()
FAILED=()
run_ctest() {
  local name="$1" dir="$2"; shift 2
  log "tests: $name"
  local out="$dir/ctest.log" rc=0
  (cd "$dir" && ctest -j "$JOBS" --output-on-failure "$@") >"$out" 2>&1 || rc=$?
  grep -E 'tests passed|Failed|\*\*\*|Not Run' "$out" || true
  # Each win32 CTest test is a whole test program: count its GoogleTest
  # cases from the full output CTest keeps.
  local cases
  cases="$(grep -hEo '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null |
           awk '{n += $2} END {print n + 0}')"
  SUMMARIES+=("$name: $(grep -E 'tests passed' "$out" | tail -1) (GoogleTest cases run: $cases)")
  # Fault-injection cases the build ran (login exchange, socket handshakes).
  local faults
  faults="$(grep -hEo '^\[ (fault matrix|socket faults) \] [0-9]+ cases' "$dir/Testing/Temporary/LastTest.log" \
            2>/dev/null | awk '{n += $5} END {print n + 0}')"
  ((faults == 0)) || SUMMARIES+=("$name: fault-injection cases run: $faults")
  ((rc == 0)) || { FAILED+=("$name"); sed -n '/The following tests FAILED/,$p' "$out"; }
}

# show_packages <dir>: the package sizes and lintian's words from the
# package tests' output.
show_packages() {
  grep -hE '^[A-Za-z0-9_.+-]+\.(deb|zip): [0-9]+ octets|^lintian: |^[EWIP]: [a-z0-9.+-]+: ' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

# Debian's OpenSSL source (the bookworm release), cross-built for 32-bit Windows, cached in
# $BUILD/openssl-mingw (never committed). The DLLs are built under the names
# the Windows deliverables load from Ssl\ beside the host executable:
# libqor32.dll (crypto) and sslqor32.dll (SSL, which imports libqor32.dll by
# that name, so one copy of the crypto library serves both). Idempotent: a
# finished build of the same recipe is reused.
OPENSSL_MINGW_RECIPE=1
OPENSSL_MINGW_DIR="$BUILD/openssl-mingw"

ensure_deb_src() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    log "adding the bookworm source entries to apt"
    "${sudo[@]}" tee /etc/apt/sources.list.d/kavro-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    "${sudo[@]}" apt-get update -qq
  fi
}

build_openssl_mingw() {
  local dir="$OPENSSL_MINGW_DIR" stamp="$OPENSSL_MINGW_DIR/out/recipe"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$OPENSSL_MINGW_RECIPE" ]]; then
    echo "OpenSSL for mingw: cached in $dir/out"
    return 0
  fi
  ensure_deb_src
  local t0=$SECONDS
  log "OpenSSL for mingw: fetching Debian's source package and cross-building it"
  rm -rf "$dir"
  mkdir -p "$dir/src"
  if ! (cd "$dir/src" && apt-get source -qq openssl/bookworm) >"$dir/fetch.log" 2>&1; then
    tail -n 20 "$dir/fetch.log"; echo "apt-get source openssl failed" >&2; return 1
  fi
  local src
  src="$(find "$dir/src" -maxdepth 1 -mindepth 1 -type d -name 'openssl-*' | head -n1)"
  [[ -n "$src" ]] || { echo "no unpacked openssl source in $dir/src" >&2; return 1; }
  # Debian's pic.patch makes the 32-bit assembly position-independent for
  # ELF; COFF cannot represent those relocations.
  (cd "$src" && patch -R -p1 -s <debian/patches/pic.patch) || { echo "cannot revert pic.patch" >&2; return 1; }
  # The DLL names: libcrypto and libssl become libqor32 and sslqor32.
  perl -0pi -e 's/(sub sharedname \{\n)/$1    my %kavro_names = (libcrypto => "libqor32", libssl => "sslqor32");\n    return \$kavro_names{\$_[1]} if exists \$kavro_names{\$_[1]};\n/' \
    "$src/Configurations/platform/mingw.pm"
  grep -q kavro_names "$src/Configurations/platform/mingw.pm" || { echo "cannot rename the OpenSSL DLLs" >&2; return 1; }
  # no-autoload-config: the libraries never read an openssl.cnf from a
  # folder fixed at build time (on Windows any user may create it).
  # no-legacy: the legacy provider is a module of its own that we do not
  # ship.
  if ! (cd "$src" &&
        ./Configure mingw shared no-tests no-legacy no-autoload-config no-engine --cross-compile-prefix=i686-w64-mingw32- \
          --prefix=/kavro-unused --openssldir=/kavro-unused -static-libgcc &&
        make -j "$JOBS" build_libs) >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"; echo "OpenSSL cross build failed (log: $dir/build.log)" >&2; return 1
  fi
  mkdir -p "$dir/out/Ssl" "$dir/out/include"
  cp "$src/libqor32.dll" "$src/sslqor32.dll" "$dir/out/Ssl/"
  i686-w64-mingw32-strip --strip-unneeded "$dir/out/Ssl/libqor32.dll" "$dir/out/Ssl/sslqor32.dll"
  cp -r "$src/include/openssl" "$dir/out/include/"
  local imports
  imports="$(i686-w64-mingw32-objdump -p "$dir/out/Ssl/sslqor32.dll")"
  if ! grep -q 'DLL Name: libqor32.dll' <<<"$imports"; then
    echo "sslqor32.dll does not import libqor32.dll" >&2; return 1
  fi
  rm -rf "$dir/src"  # only out/ is kept (the build tree holds ~140 MB)
  echo "$OPENSSL_MINGW_RECIPE" >"$stamp"
  echo "OpenSSL for mingw: built in $((SECONDS - t0))s ($(basename "$src")), cached in $dir/out"
}

demo() {
  ensure_packages "${DEMO_PACKAGES[@]}"
  log "building the kavro tool"
  configure_and_build "$BUILD/demo" -DCMAKE_BUILD_TYPE=Release -DKAVRO_BUILD_TESTS=OFF
  log "kavro demo: two accounts through the library against the local reference server"
  "$BUILD/demo/tools/kavro" demo
}

# The C++ sources against .clang-format: lists every file whose layout
# differs (clang-format -i FILE fixes it).
check_format() {
  local files
  if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files="$(git -C "$ROOT" ls-files '*.cpp' '*.h')"
  else
    files="$(cd "$ROOT" && find core lib ax tools tests samples -name '*.cpp' -o -name '*.h')"
  fi
  local bad
  bad="$(cd "$ROOT" && clang-format --dry-run $files 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)"
  if [[ -n "$bad" ]]; then
    echo "not laid out as .clang-format says (clang-format -i fixes them):"
    echo "$bad"
    return 1
  fi
  echo "every C++ file is laid out as .clang-format says"
}

test_all() {
  ensure_packages "${TEST_PACKAGES[@]}"
  local start=$SECONDS

  log "layout of the sources (.clang-format)"
  if check_format; then SUMMARIES+=("format: clean"); else FAILED+=("format"); fi

  log "native build (tests and benchmarks)"
  # The /usr prefix gives the Debian layout that package_deb packs.
  configure_and_build "$BUILD/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BENCH=ON -DKAVRO_BUILD_TESTS=ON \
    -DCMAKE_INSTALL_PREFIX=/usr
  run_ctest native "$BUILD/native"
  show_packages "$BUILD/native"

  log "native build with AddressSanitizer and UndefinedBehaviorSanitizer"
  configure_and_build "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_BUILD_TESTS=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan "$BUILD/asan"

  build_openssl_mingw
  log "win32 build (i686 mingw-w64, tests under wine)"
  configure_and_build "$BUILD/win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-i686-mingw.cmake" -DKAVRO_OPENSSL_MINGW="$OPENSSL_MINGW_DIR/out"
  local win_tests
  win_tests="$(cd "$BUILD/win32" && ctest -N -L win32 | sed -n 's/^Total Tests: //p')"
  if [[ -z "$win_tests" || "$win_tests" -eq 0 ]]; then
    echo "no win32 tests are defined"; FAILED+=("win32 (no tests)")
  fi
  run_ctest win32 "$BUILD/win32"
  show_packages "$BUILD/win32"
  if ! grep -qE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: (wire|sys)_tests .*Passed' "$BUILD/win32/ctest.log"; then
    echo "the win32 unit tests did not run under wine"; FAILED+=("win32 (not run)")
  fi

  log "fuzz targets (clang, libFuzzer, ${FUZZ_SECONDS}s each)"
  configure_and_build "$BUILD/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKAVRO_FUZZ=ON -DKAVRO_BUILD_TESTS=OFF -DKAVRO_BUILD_TOOLS=ON
  if "$ROOT/tests/fuzz/run_fuzzers.sh" "$BUILD/fuzz" "$FUZZ_SECONDS"; then
    SUMMARIES+=("fuzz: every target ran ${FUZZ_SECONDS}s without a finding")
  else
    FAILED+=("fuzz")
  fi

  log "benchmarks (short run: they must work; figures come from longer runs)"
  local bench ok=1
  for bench in "$BUILD"/native/tests/bench/bench_*; do
    [[ -x "$bench" ]] || continue
    if "$bench" --benchmark_min_time=0.01 >"$bench.log" 2>&1; then
      grep -E '^BM_' "$bench.log" | tail -n 4
    else
      cat "$bench.log"; ok=0
    fi
  done
  # The server under 2,000 library sessions (a second or two).
  local load="$BUILD/native/tests/bench/server_load"
  if [[ -x "$load" ]]; then
    if "$load" 2000 >"$load.log" 2>&1; then
      grep -E '^(logins|login latency|server memory) ' "$load.log"
    else
      cat "$load.log"; ok=0
    fi
  fi
  if ((ok)); then SUMMARIES+=("bench: ran"); else FAILED+=("bench"); fi

  log "summary ($((SECONDS - start))s)"
  printf '%s\n' "${SUMMARIES[@]}"
  if ((${#FAILED[@]})); then
    echo "FAILED: ${FAILED[*]}"
    return 1
  fi
  echo "all passed"
}

# The native test programs under valgrind memcheck (not part of the test
# command: about 4 minutes on an idle 2-core machine). Every program a test
# runs directly goes through valgrind; errors and definite or indirect leaks
# fail the test. Child processes (the kavro tool a script starts) and the
# package tests are not covered, nor memory_bound_tests: valgrind replaces
# operator new, so that program's own counting allocator would see nothing.
memcheck() {
  ensure_packages "${TEST_PACKAGES[@]}" valgrind
  log "native build for valgrind"
  configure_and_build "$BUILD/valgrind" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_TESTS=ON \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=valgrind;--tool=memcheck;--error-exitcode=99;--leak-check=full;--errors-for-leak-kinds=definite,indirect;--quiet"
  run_ctest memcheck "$BUILD/valgrind" -j1 -E '^(package_.*|memory_bound_tests)$'
  printf '%s\n' "${SUMMARIES[@]}"
  ((${#FAILED[@]} == 0))
}

case "${1:-}" in
  demo) demo ;;
  test) test_all ;;
  openssl-mingw) build_openssl_mingw ;;
  memcheck) memcheck ;;
  *) echo "usage: $0 demo|test|openssl-mingw|memcheck" >&2; exit 2 ;;
esac
