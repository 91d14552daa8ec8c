#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped program is hardened as Debian's hardening-check wants it:
# PIE, stack protector, fortified functions, full RELRO, immediate
# binding and control-flow protection; so is the None build of a
# distribution's packaging. A build of another type is hardened by the
# flags a distribution gives it and by those alone: where its flags hold
# Debian's hardening flags, the check asks for the features that
# dpkg-buildflags says are on.
#   hardening.sh PROGRAM BUILD_TYPE COMPILER COMPILE_FLAGS OBJECT...
# The OBJECTs are the program's own object files.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
program=$1 build_type=$2 compiler=$3 flags=$4
shift 4

command -v hardening-check >/dev/null || skip "hardening-check is not installed (Debian package devscripts; scripts/install-deps.sh analysis)"
options=()
cfprotection=yes
case "$build_type" in
Release | RelWithDebInfo | None) ;;
*)
    case " $flags " in
    *" -fstack-protector-strong "*) ;;
    *) skip "a ${build_type:-typeless} build without a distribution's hardening flags is not hardened; Release, RelWithDebInfo and None builds are, and builds with dpkg-buildflags' flags" ;;
    esac
    command -v dpkg-buildflags >/dev/null ||
        skip "dpkg-buildflags is not installed (Debian package dpkg-dev), so the hardening a ${build_type:-typeless} build's flags give is not known"
    # dpkg-buildflags names the features its flags turn on; hardening-check
    # is told to leave out the others.
    while read -r feature enabled; do
        [ "$enabled" = yes ] && continue
        case "$feature" in
        pie) options+=(--nopie) ;;
        stackprotector) options+=(--nostackprotector) ;;
        fortify) options+=(--nofortify) ;;
        relro) options+=(--norelro) ;;
        bindnow) options+=(--nobindnow) ;;
        branch) cfprotection=no ;;
        esac
    done < <(dpkg-buildflags --query-features hardening |
        awk '/^Feature:/ { feature = $2 } /^Enabled:/ { print feature, $2 }')
    dpkg-buildflags --query-features hardening | grep -qx 'Feature: branch' || cfprotection=no
    [ "$cfprotection" = yes ] || options+=(--nocfprotection)
    echo "NOTE: a ${build_type:-typeless} build with Debian's flags; hardening-check ${options[*]}"
    ;;
esac

# The linker marks a program as protected only when every object in it
# is; the C library's start files of some systems (Debian 12's) carry no
# mark, and then no program linked there can have it: the program's own
# objects must have it all the same.
start=$("$compiler" -print-file-name=Scrt1.o)
if [ "$cfprotection" = yes ] && [ -f "$start" ] && ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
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
