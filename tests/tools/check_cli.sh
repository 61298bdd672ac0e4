#!/usr/bin/env bash
# check_cli.sh KAVRO KAVRO_MAN VERSION: the kavro tool as a command-line
# program: --version, help for every command (the same text from `kavro
# help COMMAND` and `kavro COMMAND --help`, and a section of the man page),
# and the documented exit codes (0 success, 1 failure, 2 usage error).
set -uo pipefail
kavro="$1" man_gen="$2" version="$3"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_rc CODE ARGS...: runs kavro ARGS (no input) and checks its exit code.
expect_rc() {
  local want="$1"; shift
  "$kavro" "$@" </dev/null >/dev/null 2>&1
  local rc=$?
  [[ $rc -eq $want ]] || fail "kavro $* exited $rc, not $want"
}

[[ "$("$kavro" --version)" == "kavro $version" ]] || fail "kavro --version: $("$kavro" --version)"
overview="$("$kavro" help)" || fail "kavro help"
[[ "$overview" == *"exit codes:"* ]] || fail "kavro help lists no exit codes"
[[ "$("$kavro" --help)" == "$overview" ]] || fail "kavro --help differs from kavro help"
page="$("$man_gen")" || fail "the man page generator"
[[ "$page" == *".TH KAVRO 1"*"kavro $version"* ]] || fail "man page header"
[[ "$page" == *".SH EXIT STATUS"* && "$page" == *"NO_COLOR"* ]] || fail "man page sections"

# Every command of the overview: its help, the same through --help, and a
# section in the man page.
commands="$(sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p' <<<"$overview")"
[[ "$(wc -w <<<"$commands")" -ge 5 ]] || fail "commands found in kavro help: $commands"
for c in $commands; do
  text="$("$kavro" help "$c")" || fail "kavro help $c"
  [[ "$text" == "usage: kavro $c"* ]] || fail "kavro help $c starts: ${text%%$'\n'*}"
  if [[ "$c" != help ]]; then
    [[ "$("$kavro" "$c" --help)" == "$text" ]] || fail "kavro $c --help differs from kavro help $c"
  fi
  [[ "$page" == *".SS \"kavro $c"* ]] || fail "no man page section for $c"
done
[[ "$commands" == *decode* && "$commands" == *server* ]] || fail "commands: $commands"

expect_rc 0 sample
expect_rc 2                      # no command
expect_rc 2 nosuch
expect_rc 2 help nosuch
expect_rc 2 help decode server
expect_rc 2 decode --bogus
expect_rc 2 decode --from nowhere
expect_rc 2 sample extra
expect_rc 2 demo extra
expect_rc 2 server --bogus
expect_rc 2 server --account alice   # no --password-env
expect_rc 1 decode /nonexistent/capture.hex
printf 'C: 23 zz\n' | "$kavro" decode >/dev/null 2>&1
rc=$?; [[ $rc -eq 1 ]] || fail "decode of bad hex text exited $rc, not 1"
"$kavro" sample | "$kavro" decode >/dev/null 2>&1 || fail "kavro sample | kavro decode"
# Help and errors are plain text: no colour codes when not on a terminal.
if "$kavro" help 2>&1 | grep -q $'\x1b'; then fail "escape codes in kavro help"; fi

((failures == 0)) || exit 1
echo "kavro CLI: version, help of $(wc -w <<<"$commands") commands, man page, exit codes: passed"
