# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the shipping checks. A check ends with status 0 (passed),
# 1 (failed) or 77 (skipped: CTest shows it as not run, with the reason).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*"
    exit 77
}

# Same help as the build tree's program, byte for byte.
same_help() {
    local shipped=$1 built=$2
    "$built" -h >"$SCRATCH/built-help" || fail "$built -h ended with status $?"
    local status=0
    "$shipped" -h >"$SCRATCH/shipped-help" 2>"$SCRATCH/shipped-help.err" || status=$?
    [ "$status" -eq 0 ] || fail "$shipped -h ended with status $status"
    if [ -s "$SCRATCH/shipped-help.err" ]; then
        fail "$shipped -h wrote to standard error: $(cat "$SCRATCH/shipped-help.err")"
    fi
    cmp -s "$SCRATCH/built-help" "$SCRATCH/shipped-help" ||
        fail "$shipped -h differs from $built -h"
}

# The help text is the same in every flavour, so a migration run tells
# whether the shipped program is the host flavour.
same_migration() {
    local shipped=$1 built=$2 side program work file
    for side in built shipped; do
        program=$built
        [ "$side" = shipped ] && program=$shipped
        work=$SCRATCH/migration-$side
        mkdir -p "$work"
        local status=0
        (cd "$work" && env -i PATH=/usr/bin:/bin HV_FAMILY_CLIENT=hv2fam HV_FAMILY=hv3fam \
            "$program" -T -f -r v209 -r v210 >console) || status=$?
        [ "$status" -eq 0 ] || fail "$program -T -f -r v209 -r v210 ended with status $status"
        # The snapshot blocks name the directory the run was made in.
        sed -i "s|$work|WORK|g" "$work/migrate2.lst"
    done
    for file in migrate1.lst migrate2.lst migrate.txt; do
        cmp -s "$SCRATCH/migration-built/$file" "$SCRATCH/migration-shipped/$file" ||
            fail "$shipped writes another $file than $built"
    done
    grep -qx '! mkdir -p WORK/extract/v209' "$SCRATCH/migration-shipped/migrate2.lst" ||
        fail "$shipped did not write the UNIX form of the snapshot block"
}

# A fresh scratch folder for one check.
fresh_scratch() {
    SCRATCH=$1
    rm -rf "$SCRATCH"
    mkdir -p "$SCRATCH"
}
