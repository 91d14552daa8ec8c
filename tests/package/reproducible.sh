#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds of one commit give the same bytes (the program, the release
# tarball, the .deb, the RPM, torvanel.exe and the zip) without
# SOURCE_DATE_EPOCH, as a developer's build has it, though they differ in
# all else: two fresh clones in folders of different names, the second
# built 400 days later on faketime's clock, one under umask 022 and one
# under umask 002 (whose checkout has group-writable sources and other
# file times), and the release tarball, made in each clone (the two must
# be the same bytes too), unpacked under umask 002 and built in folders
# outside its tree, where the time comes from the tarball. Each package's
# time is the commit's, and a SOURCE_DATE_EPOCH that is set still wins.
# It builds the tree eight times, so it is a step of its own (.ci/run), not
# a test of the suite.
#   reproducible.sh SOURCE_DIR SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
source=$1
fresh_scratch "$2"
unset SOURCE_DATE_EPOCH

for tool in git:git cmake:cmake cpack:cmake dpkg-deb:dpkg x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 \
    faketime:faketime rpmbuild:rpm; do
    command -v "${tool%%:*}" >/dev/null ||
        skip "${tool%%:*} is not installed (Debian package ${tool#*:}; scripts/install-deps.sh build checks windows analysis rpm)"
done
commit=$(git -C "$source" rev-parse HEAD)
if [ -n "$(git -C "$source" status --porcelain)" ]; then
    echo "NOTE: uncommitted changes in $source are not part of the builds; testing $commit"
fi
epoch=$(git -C "$source" log -1 --format=%ct "$commit")
version=$(git -C "$source" show "$commit:CMakeLists.txt" | sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p')
tarball=torvanel-$version.tar.gz
# Debian's rpm has an empty database, which holds none of the build
# dependencies.
rpm_deps=()
rpm -q rpm >/dev/null 2>&1 || rpm_deps=(--nodeps)

# The clock that a build reads: the machine's, or faketime's at an offset.
clock=
at_clock() {
    if [ -n "$clock" ]; then faketime -f "$clock" "$@"; else "$@"; fi
}
# What the build is told by the environment is the same for every build;
# only the folders, the time, the umask and the source tree's modes and
# file times differ.
build() { # tree host-build-folder windows-build-folder
    local tree=$1 host=$2 windows=$3
    (
        cd "$tree"
        at_clock cmake --preset default -B "$host" -DBUILD_TESTING=OFF
        at_clock cmake --build "$host"
        (cd "$host" && at_clock cpack -G DEB)
        at_clock cmake --preset windows -B "$windows"
        at_clock cmake --build "$windows"
        (cd "$windows" && at_clock cpack -G ZIP)
    ) >>"$tree.log" 2>&1 || { tail -n 40 "$tree.log" >&2; fail "the build in $tree failed"; }
}
# The release tarball of a clone, and the RPMs that rpmbuild -ba makes of
# it with the build recipe it carries. rpm keeps the recipe with its
# scripts expanded in the source RPM, the build's folders and the
# tarball's in them, and the tarball and the recipe with their modes; the
# binary RPM holds the source RPM's digest. So both builds use one folder,
# as a distribution's build root always is, copies of the tarball and the
# recipe there with one mode, and one umask, as scripts/rpm-package.sh
# does.
release() { # tree
    local tree=$1
    (umask 002 && at_clock bash "$tree/scripts/release-tarball.sh" "$tree/tarball") >>"$tree.log" 2>&1 ||
        { tail -n 20 "$tree.log" >&2; fail "scripts/release-tarball.sh failed in $tree"; }
    rm -rf "$SCRATCH/rpmbuild"
    mkdir -p "$SCRATCH/rpmbuild/SOURCES"
    install -m 0644 "$tree/tarball/$tarball" "$SCRATCH/rpmbuild/SOURCES/"
    tar -xzOf "$tree/tarball/$tarball" "${tarball%.tar.gz}/packaging/rpm/torvanel.rpmbuild" \
        >"$SCRATCH/rpmbuild/torvanel.rpmbuild" || fail "the tarball of $tree holds no build recipe"
    chmod 0644 "$SCRATCH/rpmbuild/torvanel.rpmbuild"
    (umask 022 && at_clock rpmbuild -ba "${rpm_deps[@]}" --without check --define "_topdir $SCRATCH/rpmbuild" \
        "$SCRATCH/rpmbuild/torvanel.rpmbuild") >>"$tree.log" 2>&1 </dev/null ||
        { tail -n 40 "$tree.log" >&2; fail "rpmbuild -ba of the tarball of $tree failed"; }
    mkdir -p "$tree/rpm"
    mv "$SCRATCH"/rpmbuild/RPMS/*/torvanel-"$version"-*.rpm "$SCRATCH"/rpmbuild/SRPMS/torvanel-"$version"-*.src.rpm \
        "$tree/rpm/"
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
(umask 022 && build "$first" "$first/build" "$first/build-windows" && release "$first")
clone "$second" 002
# Its sources carry other times than the first clone's, and its clock is
# 400 days on, so that a time taken from a file or from the clock, even
# one as coarse as a day, shows.
git -C "$second" ls-files -z | (cd "$second" && xargs -0 touch -h -d @946684800)
clock=+400d
(umask 002 && build "$second" "$second/build" "$second/build-windows" && release "$second")
clock=

cmp -s "$first/tarball/$tarball" "$second/tarball/$tarball" ||
    fail "the two clones made two different $tarball"
echo "ok - $tarball is the same from both clones ($(sha256sum <"$first/tarball/$tarball" | cut -c1-16))"
unpacked=$SCRATCH/from-tarball
mkdir -p "$unpacked"
sleep 1
(
    umask 002
    tar -xzf "$first/tarball/$tarball" -C "$unpacked"
    build "$unpacked/torvanel-$version" "$unpacked/host-build" "$unpacked/windows-build"
)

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
deb=build/torvanel_${version}_${architecture}.deb
for file in build/torvanel "$deb" build-windows/torvanel.exe "build-windows/torvanel-$version-win64.zip"; do
    [ -f "$first/$file" ] || fail "the build made no $file"
    compare "$file" "$second/$file" "the second clone, built 400 days later under umask 002"
    from_tarball=$unpacked/host-build/${file#build/}
    case "$file" in build-windows/*) from_tarball=$unpacked/windows-build/${file#build-windows/} ;; esac
    compare "$file" "$from_tarball" "the tarball's tree, built outside it"
done
rpms=()
for file in "$first"/rpm/*.rpm; do
    rpms+=("rpm/$(basename "$file")")
done
[ ${#rpms[@]} -eq 2 ] || fail "rpmbuild -ba made no source and binary RPM: ${rpms[*]:-none}"
for file in "${rpms[@]}"; do
    compare "$file" "$second/$file" "the second clone's tarball, built 400 days later"
done
[ "$different" -eq 0 ] || fail "builds of $commit are not the same"

# The same bytes could still hold one time that is not the commit's.
entry_times() { # tar archive on standard input: the times of its entries
    TZ=UTC tar --full-time -tvf - | awk '{ print $4 " " $5 }' | sort -u |
        while read -r day time; do date -u -d "$day $time" +%s; done
}
for what in tarball .deb "RPM build" "RPM files"; do
    case $what in
        tarball) got=$(gzip -dc "$first/tarball/$tarball" | entry_times) ;;
        .deb) got=$(dpkg-deb --fsys-tarfile "$first/$deb" | entry_times) ;;
        "RPM build") got=$(rpm -qp --qf '%{BUILDTIME}\n' "$first"/rpm/*.rpm | sort -u) ;;
        "RPM files") got=$(rpm -qp --qf '[%{FILEMTIMES}\n]' "$first"/rpm/*.rpm | sort -u) ;;
    esac
    [ "$got" = "$epoch" ] || fail "the $what times are not the commit's, $epoch: ${got//$'\n'/ }"
done
echo "ok - every time in the tarball, the .deb and the RPMs is the commit's, $epoch"
# A SOURCE_DATE_EPOCH that is set wins over the commit's time.
earlier=$((epoch - 86400))
(cd "$first/build" && SOURCE_DATE_EPOCH=$earlier cpack -G DEB -B "$SCRATCH/earlier") >>"$first.log" 2>&1 ||
    fail "cpack -G DEB with SOURCE_DATE_EPOCH=$earlier failed"
got=$(dpkg-deb --fsys-tarfile "$SCRATCH/earlier/$(basename "$deb")" | entry_times)
[ "$got" = "$earlier" ] || fail "with SOURCE_DATE_EPOCH=$earlier the .deb's entries have the times: ${got//$'\n'/ }"
echo "ok - SOURCE_DATE_EPOCH=$earlier, when set, is the .deb's time"
echo "builds of $commit without SOURCE_DATE_EPOCH, in two clones 400 days apart under umask 022 and 002, and from its tarball give the same program, tarball, .deb, RPM, torvanel.exe and zip"
