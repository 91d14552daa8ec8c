#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install: the host-flavour program and the manual page, nothing else.
#   install.sh CMAKE BUILD_DIR PAGE PROGRAM SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cmake=$1 build=$2 page=$3 program=$4
fresh_scratch "$5"
prefix=$SCRATCH/prefix

status=0
"$cmake" --install "$build" --prefix "$prefix" >"$SCRATCH/install.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "cmake --install ended with status $status: $(cat "$SCRATCH/install.log")"

installed=$(cd "$prefix" && find . ! -type d | sort | tr '\n' ' ')
[ "$installed" = "./bin/torvanel ./share/man/man1/torvanel.1 " ] ||
    fail "cmake --install put in place: $installed"
[ -x "$prefix/bin/torvanel" ] || fail "bin/torvanel is not executable"
cmp -s "$page" "$prefix/share/man/man1/torvanel.1" || fail "the installed manual page is not $page"
same_help "$prefix/bin/torvanel" "$program"
same_migration "$prefix/bin/torvanel" "$program"
echo "installed: $installed"
