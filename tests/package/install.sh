#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install: the host-flavour program, the manual page, and what a
# distribution's package takes from the install (the copyright file and the
# lintian override), nothing else, each with the mode the build gives it.
# It installs under umask 002, where a mode taken from the umask shows.
#   install.sh CMAKE BUILD_DIR PAGE PROGRAM SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cmake=$1 build=$2 page=$3 program=$4
fresh_scratch "$5"
prefix=$SCRATCH/prefix

status=0
(umask 002 && "$cmake" --install "$build" --prefix "$prefix") >"$SCRATCH/install.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "cmake --install ended with status $status: $(cat "$SCRATCH/install.log")"

installed=$(cd "$prefix" && find . ! -type d | sort | tr '\n' ' ')
expected="./bin/torvanel ./share/doc/torvanel/copyright ./share/lintian/overrides/torvanel"
expected="$expected ./share/man/man1/torvanel.1 "
[ "$installed" = "$expected" ] || fail "cmake --install put in place: $installed"
modes=$(cd "$prefix" && find . -mindepth 1 \( -type d -printf '%m %p/\n' \) -o \( ! -type d -printf '%m %p\n' \) |
    awk '$2 ~ /\/$/ || $2 == "./bin/torvanel" { if ($1 != 755) print } $2 !~ /\/$/ && $2 != "./bin/torvanel" { if ($1 != 644) print }')
[ -z "$modes" ] || fail "under umask 002 cmake --install gave these modes (folders and the program 755, the rest 644): ${modes//$'\n'/, }"
source=$(dirname "$page")/..
cmp -s "$source/cmake/lintian-overrides" "$prefix/share/lintian/overrides/torvanel" ||
    fail "the installed lintian override is not cmake/lintian-overrides"
[ -x "$prefix/bin/torvanel" ] || fail "bin/torvanel is not executable"
cmp -s "$page" "$prefix/share/man/man1/torvanel.1" || fail "the installed manual page is not $page"
same_help "$prefix/bin/torvanel" "$program"
same_migration "$prefix/bin/torvanel" "$program"
echo "installed: $installed"
