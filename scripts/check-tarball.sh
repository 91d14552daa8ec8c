#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a release tarball as one who downloads it would use it: it holds
# one folder torvanel-VERSION/ with the sources, the time of its release
# and nothing of a build, and its unpacked tree, which is no git work tree,
# builds and passes the README's test command (cmake --workflow --preset
# test) under umask 002.
#
#   scripts/check-tarball.sh TARBALL [SCRATCH]    default: build-tarball
#
# SCRATCH is emptied first. Exit status: 0 passed; 1 failed or a tool is
# missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "${1:?which tarball}")
scratch=${2:-$top/build-tarball}

for tool in tar gzip cmake; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-tarball: $tool is not installed (Debian package $tool; scripts/install-deps.sh build)" >&2
        exit 1
    fi
done
fail() {
    echo "check-tarball: FAIL: $*" >&2
    exit 1
}

name=$(basename "$tarball" .tar.gz)
[[ $name =~ ^torvanel-[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$tarball is not named torvanel-X.Y.Z.tar.gz"
list=$(tar -tzf "$tarball") || fail "cannot read $tarball"
outside=$(grep -v "^$name/" <<<"$list" || true)
[ -z "$outside" ] || fail "$tarball holds entries outside $name/: $outside"
built=$(grep -E "^$name/(build[^/]*/|.*CMakeCache\.txt$|\.git(/|$))" <<<"$list" || true)
[ -z "$built" ] || fail "$tarball holds what a build or git made: $(head -n 5 <<<"$built")"
for needed in CMakeLists.txt CMakePresets.json LICENSE NEWS README.md man/torvanel.1 scripts/install-deps.sh \
    packaging/debian/rules packaging/debian/source/format packaging/rpm/torvanel.rpmbuild .source-date-epoch; do
    grep -qx "$name/$needed" <<<"$list" || fail "$tarball holds no $needed"
done
epoch=$(tar -xzOf "$tarball" "$name/.source-date-epoch")
[[ $epoch =~ ^[0-9]+$ ]] || fail "$name/.source-date-epoch holds '$epoch', not a number of seconds"

rm -rf "$scratch"
mkdir -p "$scratch"
(
    umask 002
    tar -xzf "$tarball" -C "$scratch"
    cd "$scratch/$name"
    cmake --workflow --preset test
) || fail "the test workflow of the unpacked $name failed under umask 002"
echo "check-tarball: $name unpacked under umask 002 builds and passes cmake --workflow --preset test"
