#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, each on a fresh
# copy of its seed corpus inside the build directory (the source tree is
# never written). Fails if any target finds a crash, leak, timeout or
# out-of-memory input, or if a required target was not built.
#
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
#
# Crashing inputs are kept in BUILD_DIR/fuzz-run/<target>/ and the log of
# each run in BUILD_DIR/fuzz-run/<target>.log.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
case $seconds in
  ''|*[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
bin="$build/tests/fuzz"
work="$build/fuzz-run"
# Every target that has a seed corpus must have been built and must pass.
required=$(cd "$here/corpus" && ls -d fuzz_* | tr '\n' ' ')
optional=""

failed=0
for target in $required $optional; do
  exe="$bin/$target"
  if [ ! -x "$exe" ]; then
    case " $optional " in
      *" $target "*) echo "$target: not built, skipped"; continue ;;
    esac
    echo "$target: FAILED (not built: $exe)"
    failed=1
    continue
  fi
  rm -rf "${work:?}/$target"
  mkdir -p "$work/$target/corpus"
  if [ -d "$here/corpus/$target" ]; then
    cp "$here/corpus/$target"/* "$work/$target/corpus/"
  fi
  log="$work/$target.log"
  "$exe" -malloc_limit_mb=64 -rss_limit_mb=512 -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$work/$target/" "$work/$target/corpus" >"$log" 2>&1
  rc=$?
  runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | tail -n 1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "$target: ok (${runs:-no summary}, ${cov:-no coverage figures}, corpus $(ls "$work/$target/corpus" | wc -l) inputs)"
  else
    echo "$target: FAILED (exit $rc), log $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" | head -n 10
    failed=1
  fi
done
exit $failed
