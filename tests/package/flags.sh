#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The environment's flags have the last word over the project's and the
# build type's, in a preset build too: a scratch build of the tree,
# configured with the default preset and CPPFLAGS, CXXFLAGS and LDFLAGS
# as DEB_BUILD_OPTIONS=noopt gives them, compiles the program with -O0 as
# the last optimisation level and links with LDFLAGS after the project's
# linker flags; and the program builds so, warnings being errors.
#   flags.sh CMAKE SOURCE_DIR SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cmake=$1 source=$2
fresh_scratch "$3"

command -v ninja >/dev/null || skip "ninja is not installed (Debian package ninja-build; scripts/install-deps.sh build)"
build=$SCRATCH/build
status=0
(cd "$source" && env CPPFLAGS=-DTORVANEL_FLAGS_LAST CXXFLAGS="-g -O0" LDFLAGS=-Wl,-z,norelro \
    "$cmake" --preset default -B "$build" -DBUILD_TESTING=OFF) >"$SCRATCH/configure.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "configuring with the environment's flags ended with status $status: $(tail -n 20 "$SCRATCH/configure.log")"

ninja -C "$build" -t commands torvanel >"$SCRATCH/commands"
compile=$(grep -F 'tools/torvanel.cpp' "$SCRATCH/commands" | grep -F -- ' -c ') ||
    fail "no compile command of tools/torvanel.cpp in: $(cat "$SCRATCH/commands")"
link=$(grep -E -- '-o torvanel( |$)' "$SCRATCH/commands") || fail "no link command of torvanel"

# The position of the last word matching a pattern, 0 when none does.
last_at() { # pattern words...
    local pattern=$1 at=0 i=0 word
    shift
    for word in "$@"; do
        i=$((i + 1))
        [[ $word =~ $pattern ]] && at=$i
    done
    echo "$at"
}
read -r -a words <<<"$compile"
optimised=$(last_at '^-O[1-9sgz]' "${words[@]}")
unoptimised=$(last_at '^-O0$' "${words[@]}")
[ "$unoptimised" -gt 0 ] || fail "CXXFLAGS' -O0 is not in the compile command: $compile"
[ "$unoptimised" -gt "$optimised" ] || fail "the build type's optimisation comes after CXXFLAGS' -O0: $compile"
probe=$(last_at '^-DTORVANEL_FLAGS_LAST$' "${words[@]}")
[ "$probe" -gt "$optimised" ] || fail "CPPFLAGS do not come after the build type's flags: $compile"
read -r -a words <<<"$link"
relro=$(last_at '^-Wl,-z,relro$' "${words[@]}")
norelro=$(last_at '^-Wl,-z,norelro$' "${words[@]}")
[ "$norelro" -gt "$relro" ] || fail "LDFLAGS do not come after the project's linker flags: $link"
echo "ok - CPPFLAGS, CXXFLAGS and LDFLAGS come last: ${compile##*/c++ }"

status=0
"$cmake" --build "$build" --target torvanel >"$SCRATCH/build.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the program does not build with CXXFLAGS=-O0 (status $status): $(tail -n 20 "$SCRATCH/build.log")"
echo "ok - the program builds with the environment's -O0"
