#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped program is hardened as Debian's hardening-check wants it:
# PIE, stack protector, fortified functions, full RELRO, immediate
# binding and control-flow protection.
#   hardening.sh PROGRAM BUILD_TYPE COMPILER OBJECT...
# The OBJECTs are the program's own object files.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
program=$1 build_type=$2 compiler=$3
shift 3

command -v hardening-check >/dev/null || skip "hardening-check is not installed (Debian package devscripts; scripts/install-deps.sh analysis)"
case "$build_type" in
Release | RelWithDebInfo) ;;
*) skip "a $build_type build is not hardened; only Release and RelWithDebInfo builds are" ;;
esac

# The linker marks a program as protected only when every object in it
# is; the C library's start files of some systems (Debian 12's) carry no
# mark, and then no program linked there can have it: the program's own
# objects must have it all the same.
options=()
start=$("$compiler" -print-file-name=Scrt1.o)
if [ -f "$start" ] && ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
    for object in "$@"; do
        readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
            fail "$object was compiled without control-flow protection (-fcf-protection)"
    done
    echo "NOTE: $start carries no IBT/SHSTK mark, so the program cannot; its own objects have it"
    options+=(--nocfprotection)
fi
status=0
hardening-check "${options[@]}" "$program" || status=$?
[ "$status" -eq 0 ] || fail "hardening-check ${options[*]} $program ended with status $status"
