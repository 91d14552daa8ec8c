#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package the way a distribution would, from the release
# tarball with the example packaging of packaging/debian (a debian/rules
# that only calls dh with the cmake+ninja build system), and checks it:
# dpkg-buildpackage -us -uc -b runs the whole test suite in its
# dh_auto_test, the hardening check included (with Debian's flags in that
# None build), and lintian -i -I -E --pedantic finds nothing on the .deb
# but the one override the package explains.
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
tar -xzf "$tarball" -C "$scratch"
tree=$scratch/$name
[ -d "$tree/packaging/debian" ] || fail "$tarball holds no packaging/debian"
cp -r "$tree/packaging/debian" "$tree/debian"
packaged=$(cd "$tree" && dpkg-parsechangelog -S Version)
[ "${packaged%-*}" = "$version" ] ||
    fail "packaging/debian/changelog is for version $packaged, not for the tarball's $version"

missing=$(cd "$tree" && dpkg-checkbuilddeps 2>&1) || fail "build dependencies are missing: $missing"
status=0
(cd "$tree" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}" dpkg-buildpackage -us -uc -b) \
    >"$scratch/build.log" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/build.log" >&2
    fail "dpkg-buildpackage -us -uc -b ended with status $status (log: $scratch/build.log)"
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

architecture=$(dpkg --print-architecture)
debs=("$scratch"/torvanel_"$version"-*_"$architecture".deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "dpkg-buildpackage made no single torvanel_${version}-*_$architecture.deb"
fi
deb=${debs[0]}
status=0
lintian -i -I -E --pedantic --show-overrides --color never "$deb" >"$scratch/lintian.out" 2>"$scratch/lintian.err" ||
    status=$?
# lintian says so when it runs as root, which a container's CI does.
if grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" >&2; then
    fail "lintian could not check $deb"
fi
if grep -E '^[EWIPX]: ' "$scratch/lintian.out" >&2; then
    fail "lintian reports tags on $(basename "$deb")"
fi
[ "$status" -eq 0 ] || fail "lintian ended with status $status: $(cat "$scratch/lintian.out")"
overridden=$(grep -E '^O: ' "$scratch/lintian.out" || true)
[ "$overridden" = "O: torvanel: spelling-error-in-binary guarenteed guaranteed [usr/bin/torvanel]" ] ||
    fail "lintian's overridden tags are not the one explained override: ${overridden:-none}"
echo "ok - lintian -i -I -E --pedantic: nothing on $(basename "$deb") but the explained override"
