#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of one commit, in two folders of different names and at two
# different times, with the same SOURCE_DATE_EPOCH, give the same bytes:
# the program, the .deb, torvanel.exe and the zip. It builds the tree four
# times, so it is a step of its own (.ci/run), not a test of the suite.
#   reproducible.sh SOURCE_DIR SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
source=$1
fresh_scratch "$2"

for tool in git cmake cpack dpkg-deb x86_64-w64-mingw32-g++; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh build checks windows)"
done
commit=$(git -C "$source" rev-parse HEAD)
if [ -n "$(git -C "$source" status --porcelain)" ]; then
    echo "NOTE: uncommitted changes in $source are not part of the builds; testing $commit"
fi
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH

# What the build is told by the environment is the same for both builds;
# only the folder and the time differ.
build() {
    local clone=$1
    git clone -q --no-checkout "$source" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    (
        cd "$clone"
        cmake --preset default -DBUILD_TESTING=OFF
        cmake --build build
        (cd build && cpack -G DEB)
        cmake --preset windows
        cmake --build --preset windows
        (cd build-windows && cpack -G ZIP)
    ) >"$clone.log" 2>&1 || { tail -n 40 "$clone.log" >&2; fail "the build in $clone failed"; }
}
first=$SCRATCH/first
second=$SCRATCH/a-second-folder/of-another-depth
mkdir -p "$(dirname "$second")"
build "$first"
# A second later at least, so that any time stamp taken from the clock
# differs.
sleep 1
build "$second"

version=$(sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
architecture=$(dpkg --print-architecture)
different=0
for file in build/torvanel "build/torvanel_${version}_${architecture}.deb" build-windows/torvanel.exe \
    "build-windows/torvanel-$version-win64.zip"; do
    [ -f "$first/$file" ] || fail "the build made no $file"
    if cmp -s "$first/$file" "$second/$file"; then
        echo "ok - $file is the same in both builds ($(sha256sum <"$first/$file" | cut -c1-16))"
    else
        echo "FAIL: $file differs between $first and $second" >&2
        different=1
    fi
done
[ "$different" -eq 0 ] || fail "two builds of $commit are not the same (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "two builds of $commit in two folders give the same program, .deb, torvanel.exe and zip"
