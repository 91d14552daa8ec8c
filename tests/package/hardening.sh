#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped program is hardened as Debian's hardening-check wants it:
# PIE, stack protector, fortified functions, full RELRO, immediate
# binding and control-flow protection. The None build, the type that a
# distribution's packaging builds (debhelper's) with its own flags after
# the project's, ships too and is checked the same way.
# glibc fortifies optimised code only, so a build whose flags leave it at
# -O0 (DEB_BUILD_OPTIONS=noopt) is checked for everything else.
#   hardening.sh PROGRAM BUILD_TYPE OPTIMISED COMPILER OBJECT...
# OPTIMISED is ON or OFF; the OBJECTs are the program's own object files.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
program=$1 build_type=$2 optimised=$3 compiler=$4
shift 4

command -v hardening-check >/dev/null || skip "hardening-check is not installed (Debian package devscripts; scripts/install-deps.sh analysis)"
case "$build_type" in
Release | RelWithDebInfo | None) ;;
*) skip "a ${build_type:-typeless} build is not hardened; only Release, RelWithDebInfo and None builds are" ;;
esac

# The linker marks a program as protected only when every object in it
# is; the C library's start files of some systems (Debian 12's) carry no
# mark, and then no program linked there can have it: the program's own
# objects must have it all the same.
options=()
if [ "$optimised" != ON ]; then
    echo "NOTE: the flags do not optimise, so nothing is fortified"
    options+=(--nofortify)
fi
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
