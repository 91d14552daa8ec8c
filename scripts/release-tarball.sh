#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release tarball torvanel-VERSION.tar.gz of the committed tree
# (HEAD): every file that git tracks, below one folder torvanel-VERSION/,
# and nothing of a build. The same commit and SOURCE_DATE_EPOCH give the
# same bytes, wherever and whenever it is made: names sorted, every entry
# with that time, owner and group 0, mode 0644 or 0755 whatever the umask
# and the checkout, and gzip without a name or time. The unpacked tree is
# no git work tree, so the time is also kept in it, in .source-date-epoch,
# where the builds and packages made from it take theirs when
# SOURCE_DATE_EPOCH is not set.
#
#   scripts/release-tarball.sh [OUTPUT_DIR]     default: build
#
# SOURCE_DATE_EPOCH defaults to the time of the commit. It prints the
# tarball's name. Exit status: 0 made; 1 not made (a tool is missing, or
# this is not the top of a git work tree).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$top/build}

for tool in git tar gzip; do
    if ! command -v "$tool" >/dev/null; then
        echo "release-tarball: $tool is not installed (Debian package $tool)" >&2
        exit 1
    fi
done
if ! here=$(git -C "$top" rev-parse --show-toplevel 2>/dev/null) || [ ! "$here" -ef "$top" ]; then
    echo "release-tarball: $top is not the top of a git work tree; a tarball is made from a clone" >&2
    exit 1
fi
commit=$(git -C "$top" rev-parse HEAD)
if [ -n "$(git -C "$top" status --porcelain)" ]; then
    echo "release-tarball: NOTE: uncommitted changes are not part of the tarball; it holds $commit" >&2
fi
version=$(git -C "$top" show "$commit:CMakeLists.txt" | sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p')
if [ -z "$version" ]; then
    echo "release-tarball: no project version in CMakeLists.txt of $commit" >&2
    exit 1
fi
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct "$commit")}
if ! [[ $epoch =~ ^[0-9]+$ ]]; then
    echo "release-tarball: SOURCE_DATE_EPOCH '$epoch' is not a number of seconds" >&2
    exit 1
fi
name=torvanel-$version

stage=$(mktemp -d "${TMPDIR:-/tmp}/torvanel-tarball.XXXXXX")
trap 'rm -rf "$stage"' EXIT
git -C "$top" archive --format=tar --prefix="$name/" "$commit" | tar -x -C "$stage"
echo "$epoch" >"$stage/$name/.source-date-epoch"
mkdir -p "$output"
tar -C "$stage" --sort=name --format=posix \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' \
    -cf - "$name" | gzip -9n >"$stage/$name.tar.gz"
mv "$stage/$name.tar.gz" "$output/$name.tar.gz"
echo "$output/$name.tar.gz"
