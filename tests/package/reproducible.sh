#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds of one commit with the same SOURCE_DATE_EPOCH give the same bytes
# (the program, the .deb, torvanel.exe and the zip), though they differ in
# all else: two fresh clones in folders of different names, a second
# apart, one under umask 022 and one under umask 002 (whose checkout has
# group-writable sources), and the release tarball, made in each clone
# (the two must be the same bytes too), unpacked under umask 002 and
# built in folders outside its tree. It builds the tree six times, so it
# is a step of its own (.ci/run), not a test of the suite.
#   reproducible.sh SOURCE_DIR SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
source=$1
fresh_scratch "$2"

for tool in git:git cmake:cmake cpack:cmake dpkg-deb:dpkg x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64; do
    command -v "${tool%%:*}" >/dev/null ||
        skip "${tool%%:*} is not installed (Debian package ${tool#*:}; scripts/install-deps.sh build checks windows)"
done
commit=$(git -C "$source" rev-parse HEAD)
if [ -n "$(git -C "$source" status --porcelain)" ]; then
    echo "NOTE: uncommitted changes in $source are not part of the builds; testing $commit"
fi
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH

# What the build is told by the environment is the same for every build;
# only the folders, the time, the umask and the source tree's modes differ.
build() { # tree host-build-folder windows-build-folder
    local tree=$1 host=$2 windows=$3
    (
        cd "$tree"
        cmake --preset default -B "$host" -DBUILD_TESTING=OFF
        cmake --build "$host"
        (cd "$host" && cpack -G DEB)
        cmake --preset windows -B "$windows"
        cmake --build "$windows"
        (cd "$windows" && cpack -G ZIP)
    ) >"$tree.log" 2>&1 || { tail -n 40 "$tree.log" >&2; fail "the build in $tree failed"; }
}
clone() { # folder umask
    (
        umask "$2"
        git clone -q --no-checkout "$source" "$1"
        git -C "$1" checkout -q --detach "$commit"
    )
}
first=$SCRATCH/first
second=$SCRATCH/a-second-folder/of-another-depth
mkdir -p "$(dirname "$second")"
clone "$first" 022
(umask 022 && build "$first" "$first/build" "$first/build-windows")
# A second later at least, so that any time stamp taken from the clock
# differs.
sleep 1
clone "$second" 002
(umask 002 && build "$second" "$second/build" "$second/build-windows")

version=$(sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
for tree in "$first" "$second"; do
    (umask 002 && bash "$tree/scripts/release-tarball.sh" "$tree/tarball") >>"$tree.log" 2>&1 ||
        { tail -n 20 "$tree.log" >&2; fail "scripts/release-tarball.sh failed in $tree"; }
done
tarball=torvanel-$version.tar.gz
cmp -s "$first/tarball/$tarball" "$second/tarball/$tarball" ||
    fail "the two clones made two different $tarball (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "ok - $tarball is the same from both clones ($(sha256sum <"$first/tarball/$tarball" | cut -c1-16))"
unpacked=$SCRATCH/from-tarball
mkdir -p "$unpacked"
sleep 1
(
    umask 002
    tar -xzf "$first/tarball/$tarball" -C "$unpacked"
    build "$unpacked/torvanel-$version" "$unpacked/host-build" "$unpacked/windows-build"
)

version=$(sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
architecture=$(dpkg --print-architecture)
different=0
compare() { # file-in-first other-file
    if cmp -s "$first/$1" "$2"; then
        echo "ok - $1 is the same in $3 ($(sha256sum <"$2" | cut -c1-16))"
    else
        echo "FAIL: $1 of $first differs from $2" >&2
        different=1
    fi
}
for file in build/torvanel "build/torvanel_${version}_${architecture}.deb" build-windows/torvanel.exe \
    "build-windows/torvanel-$version-win64.zip"; do
    [ -f "$first/$file" ] || fail "the build made no $file"
    compare "$file" "$second/$file" "the second clone, built under umask 002"
    from_tarball=$unpacked/host-build/${file#build/}
    case "$file" in build-windows/*) from_tarball=$unpacked/windows-build/${file#build-windows/} ;; esac
    compare "$file" "$from_tarball" "the tarball's tree, built outside it"
done
[ "$different" -eq 0 ] || fail "builds of $commit are not the same (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "builds of $commit in two clones, under umask 022 and 002, and from its tarball give the same program, .deb, torvanel.exe and zip"
