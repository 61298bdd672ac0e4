#!/bin/sh
# check_exports.sh dll <objdump> <file> [NAME@ORDINAL...]: the DLL exports
#   exactly the names given (default CreateKavro@1) with those ordinals and
#   imports only system DLLs (everything else is linked in).
# check_exports.sh so <nm> <file>: the shared object exports exactly
#   CreateKavro and KavroProcessEvents, both with the symbol version
#   KAVROLIB_1, and its SONAME is libkavrolib.so.1.
set -eu
kind="$1" tool="$2" file="$3"
shift 3
fail() { echo "FAIL: $*"; exit 1; }

case "$kind" in
  dll)
    dump="$("$tool" -p "$file")"
    [ $# -gt 0 ] || set -- CreateKavro@1
    expected="$(printf '%s\n' "$@" | sort | tr '\n' ' ')"
    names="$(printf '%s\n' "$dump" | awk '/Ordinal Base/ {base = $NF}
                                         /\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                                         on && NF == 0 {on = 0}
                                         on {n = $0; sub(/^[^[]*\[ */, "", n); sub(/\].*/, "", n)
                                             print $NF "@" (n + base)}' | sort | tr '\n' ' ')"
    [ "$names" = "$expected" ] || fail "exported names: '$names', expected '$expected'"
    imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
    case "$imports" in
      *libstdc++*|*libgcc*|*libwinpthread*|*libssl*|*libcrypto*) fail "run-time DLLs imported: $imports" ;;
    esac
    echo "exports: $names; imports: $imports"
    ;;
  so)
    # The version node itself is listed as an absolute symbol.
    names="$("$tool" -D --defined-only "$file" | awk '$2 != "A" {print $NF}' | sort | tr '\n' ' ')"
    "$tool" -D --defined-only "$file" | grep -q ' A KAVROLIB_1$' || fail "no version node KAVROLIB_1"
    [ "$names" = "CreateKavro@@KAVROLIB_1 KavroProcessEvents@@KAVROLIB_1 " ] || fail "exported names: '$names'"
    soname="$(LC_ALL=C readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "libkavrolib.so.1" ] || fail "SONAME: '$soname'"
    echo "exports: $names"
    ;;
  *) fail "unknown kind $kind" ;;
esac
echo "size: $(wc -c < "$file") octets"
