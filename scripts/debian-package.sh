#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian source and binary packages the way a distribution
# would, from the release tarball as the orig tarball
# (torvanel_VERSION.orig.tar.gz) with the example packaging of
# packaging/debian (source format 3.0 (quilt), a debian/rules that only
# calls dh with the cmake+ninja build system), and checks them:
# dpkg-buildpackage -us -uc runs the whole test suite in its dh_auto_test,
# the hardening check included (with Debian's flags in that None build),
# debian/copyright is the one the install makes from LICENSE, and lintian
# -i -I -E --pedantic finds nothing on the .changes, the .dsc and the .deb
# but the overrides that the packaging explains.
#
#   scripts/debian-package.sh TARBALL [SCRATCH]    default: build-debian
#
# SCRATCH is emptied first. Exit status: 0 passed; 1 failed, or a tool or
# build dependency is missing (it says which).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "${1:?which tarball}")
scratch=${2:-$top/build-debian}

fail() {
    echo "debian-package: FAIL: $*" >&2
    exit 1
}
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "${tool%%:*} is not installed (Debian package ${tool#*:}; scripts/install-deps.sh analysis)"
done

name=$(basename "$tarball" .tar.gz)
version=${name#torvanel-}
rm -rf "$scratch"
mkdir -p "$scratch"
orig=$scratch/torvanel_$version.orig.tar.gz
cp "$tarball" "$orig"
tar -xzf "$orig" -C "$scratch"
tree=$scratch/$name
[ -d "$tree/packaging/debian" ] || fail "$tarball holds no packaging/debian"
cp -r "$tree/packaging/debian" "$tree/debian"
packaged=$(cd "$tree" && dpkg-parsechangelog -S Version)
[ "${packaged%-*}" = "$version" ] ||
    fail "packaging/debian/changelog is for version $packaged, not for the tarball's $version"

missing=$(cd "$tree" && dpkg-checkbuilddeps 2>&1) ||
    fail "build dependencies are missing (scripts/install-deps.sh build checks analysis): $missing"
status=0
(cd "$tree" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}" dpkg-buildpackage -us -uc) \
    >"$scratch/build.log" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/build.log" >&2
    fail "dpkg-buildpackage -us -uc ended with status $status (log: $scratch/build.log)"
fi

# The suite ran in the package build, and the checks of what ships ran
# there rather than being skipped.
grep -qE '^100% tests passed, 0 tests failed out of [0-9]+' "$scratch/build.log" ||
    fail "dh_auto_test ran no passing test suite (log: $scratch/build.log)"
for check in Build.hardening Install.tree Package.deb Package.lintian Readme.main; do
    grep -qE "Test +#[0-9]+: $check \.+ +Passed" "$scratch/build.log" ||
        fail "$check did not pass in the package build: $(grep -E "Test +#[0-9]+: $check " "$scratch/build.log" || echo 'not run')"
done
echo "ok - dpkg-buildpackage built $name and its test suite passed, the hardening check included"
# The package's copyright file is debian/copyright, which dh_installdocs
# puts over the one the install made from LICENSE: the two must not drift.
built_copyright=("$tree"/obj-*/debian/copyright)
[ -f "${built_copyright[0]}" ] || fail "the package build left no obj-*/debian/copyright"
cmp -s "$tree/debian/copyright" "${built_copyright[0]}" ||
    fail "packaging/debian/copyright is not the copyright file that the install makes from LICENSE: $(
        diff "$tree/debian/copyright" "${built_copyright[0]}" | head -n 5)"

architecture=$(dpkg --print-architecture)
packaged_version=${packaged#*:}
deb=$scratch/torvanel_${packaged_version}_$architecture.deb
dsc=$scratch/torvanel_$packaged_version.dsc
changes=$scratch/torvanel_${packaged_version}_$architecture.changes
for file in "$deb" "$dsc" "$changes" "$scratch/torvanel_$packaged_version.debian.tar.xz"; do
    [ -f "$file" ] || fail "dpkg-buildpackage made no $(basename "$file")"
done
# The source package is the orig tarball as it is and the packaging.
grep -qx "Format: 3.0 (quilt)" "$dsc" || fail "$(basename "$dsc") is not of format 3.0 (quilt)"
for file in "$(basename "$orig")" "$(basename "$dsc")" "$(basename "$deb")"; do
    grep -qE "^ [0-9a-f]{32} [0-9]+ [a-z]+ [a-z]+ $file$" "$changes" || fail "$(basename "$changes") lists no $file"
done
status=0
lintian -i -I -E --pedantic --show-overrides --color never "$changes" "$dsc" "$deb" \
    >"$scratch/lintian.out" 2>"$scratch/lintian.err" || status=$?
# lintian says so when it runs as root, which a container's CI does.
if grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" >&2; then
    fail "lintian could not check $(basename "$changes")"
fi
if grep -E '^[EWIPX]: ' "$scratch/lintian.out" >&2; then
    fail "lintian reports tags on the packages of $(basename "$changes")"
fi
[ "$status" -eq 0 ] || fail "lintian ended with status $status: $(cat "$scratch/lintian.out")"
# The seed's line is as long as its fields make it: the override is for
# the file, whatever its length.
overridden=$(grep -E '^O: ' "$scratch/lintian.out" |
    sed -E 's/(very-long-line-length-in-source-file) [0-9]+ > /\1 N > /' | LC_ALL=C sort || true)
explained="O: torvanel source: upstream-metadata-file-is-missing
O: torvanel source: very-long-line-length-in-source-file N > 512 [fuzz/corpus/arguments/long-release:1]
O: torvanel: spelling-error-in-binary guarenteed guaranteed [usr/bin/torvanel]"
[ "$overridden" = "$explained" ] ||
    fail "lintian's overridden tags are not the explained overrides:"$'\n'"${overridden:-none}"
echo "ok - lintian -i -I -E --pedantic: nothing on $(basename "$changes"), $(basename "$dsc") and $(basename "$deb") but the explained overrides"
