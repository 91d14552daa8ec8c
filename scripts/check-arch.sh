#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same migrations by the programs of two builds of the tree, compared
# byte for byte: the three files, the console and the exit status of each
# run. REFERENCE is the build this machine's own compiler made (the amd64
# one), OTHER one for another machine: the 32-bit build or the big-endian
# s390x one, whose programs start through the emulator that its
# CMakeCache.txt names. Each run is made in the same folder, so the paths
# that the second list and the console hold are the same too.
#   scripts/check-arch.sh REFERENCE_BUILD OTHER_BUILD
# Runs: both flavours (torvanel and torvanel-intel), both sources (-C, -T)
# and both views (-f, -c), each with the sample's releases v209 and v210.
# Exit status: 0 all the same; 1 a run differs; 2 wrong arguments or a
# build that lacks a program.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: scripts/check-arch.sh REFERENCE_BUILD OTHER_BUILD" >&2
    exit 2
fi
for build in "$1" "$2"; do
    [ -f "$build/CMakeCache.txt" ] || { echo "check-arch: $build is no configured build folder" >&2; exit 2; }
done
# Absolute, as each run changes into the run folder.
reference=$(cd "$1" && pwd) other=$(cd "$2" && pwd)

# The emulator of a build as CMake keeps it, a list split at ';'.
emulator_of() {
    local line
    line=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$1/CMakeCache.txt")
    printf '%s' "$line"
}

for build in "$reference" "$other"; do
    for program in torvanel torvanel-intel; do
        [ -x "$build/$program" ] || { echo "check-arch: $build has no $program: build it first" >&2; exit 2; }
    done
done
if cmp -s "$reference/torvanel" "$other/torvanel"; then
    echo "check-arch: $reference and $other hold the same program: there is nothing to compare" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-arch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run of a build's program in the shared run folder, its files and
# console kept under $work/SIDE/CASE.
run() {
    local side=$1 build=$2 program=$3 source=$4 view=$5 kept
    local -a emulator=() families
    IFS=';' read -r -a emulator <<<"$(emulator_of "$build")"
    if [ "$source" = -C ]; then
        families=(ZELM_FAMILY=zelmfam ZELM_KEYS=YES ZELM_BECOME=zelmadm HV_FAMILY=hv3fam)
    else
        families=(HV_FAMILY_CLIENT=hv2fam HV_FAMILY=hv3fam)
    fi
    kept=$work/$side/$program$source$view
    mkdir -p "$kept"
    rm -rf "$work/run"
    mkdir "$work/run"
    local status=0
    (cd "$work/run" && env -i PATH=/usr/bin:/bin "${families[@]}" \
        "${emulator[@]}" "$build/$program" "$source" "$view" -r v209 -r v210 \
        >"$kept/console" 2>"$kept/errors") || status=$?
    echo "$status" >"$kept/status"
    for file in migrate1.lst migrate2.lst migrate.txt; do
        [ ! -e "$work/run/$file" ] || mv "$work/run/$file" "$kept/$file"
    done
}

differ=0 compared=0
for program in torvanel torvanel-intel; do
    for source in -C -T; do
        for view in -f -c; do
            name="$program $source $view -r v209 -r v210"
            run reference "$reference" "$program" "$source" "$view"
            run other "$other" "$program" "$source" "$view"
            kept=$program$source$view
            if [ "$(cat "$work/reference/$kept/status")" != 0 ]; then
                echo "check-arch: $reference/$name ended with status $(cat "$work/reference/$kept/status"):" >&2
                cat "$work/reference/$kept/errors" >&2
                differ=1
                continue
            fi
            for file in status console errors migrate1.lst migrate2.lst migrate.txt; do
                if [ ! -e "$work/other/$kept/$file" ]; then
                    echo "check-arch: $other/$name wrote no $file" >&2
                    differ=1
                elif ! cmp -s "$work/reference/$kept/$file" "$work/other/$kept/$file"; then
                    echo "check-arch: $other/$name: its $file differs from $reference's:" >&2
                    diff -u "$work/reference/$kept/$file" "$work/other/$kept/$file" | head -n 20 >&2 || true
                    differ=1
                fi
            done
            compared=$((compared + 1))
        done
    done
done
[ "$differ" -eq 0 ] || exit 1
echo "check-arch: $compared runs of $other's programs wrote the same files and console as $reference's"
