#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as Debian's archive checks it: lintian with every
# severity and the pedantic tags reports nothing. A tag the package means
# to carry is overridden in it, with the reason; an override that no
# longer matches is reported too.
#   lintian.sh DEB_SCRATCH SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
debs=$1
fresh_scratch "$2"

command -v lintian >/dev/null || skip "lintian is not installed (Debian package lintian; scripts/install-deps.sh analysis)"
shopt -s nullglob
found=("$debs"/out/torvanel_*.deb)
[ ${#found[@]} -eq 1 ] || fail "Package.deb left no single .deb in $debs/out"
deb=${found[0]}

status=0
lintian -i -I -E --pedantic --show-overrides --color never "$deb" >"$SCRATCH/report" 2>"$SCRATCH/errors" ||
    status=$?
# lintian says so when it runs as root, which a container's CI does.
grep -v '^running with root privileges is not recommended!$' "$SCRATCH/errors" >"$SCRATCH/errors.left" || true
[ ! -s "$SCRATCH/errors.left" ] || fail "lintian could not check $deb: $(cat "$SCRATCH/errors.left")"
if grep -E '^[EWIPX]: ' "$SCRATCH/report" >"$SCRATCH/tags"; then
    cat "$SCRATCH/report" >&2
    fail "lintian reports $(wc -l <"$SCRATCH/tags") tag(s) on $(basename "$deb")"
fi
[ "$status" -eq 0 ] || fail "lintian ended with status $status: $(cat "$SCRATCH/report")"
grep -E '^O: ' "$SCRATCH/report" || true
echo "lintian -i -I -E --pedantic: no tag on $(basename "$deb") but the overridden ones above"
