#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the RPM the way a distribution would, with rpmbuild -ba from the
# release tarball, which carries its build recipe
# packaging/rpm/torvanel.rpmbuild, and checks
# it: %check runs the whole test suite, the hardening check included, with
# the distribution's %optflags (and %build_ldflags where it has them) on
# the compiler's and linker's lines; the package holds the program, the
# manual page, the licence and the notes in their places and its program
# is the tarball's version; and rpmlint finds nothing on the source and
# binary RPMs but what packaging/rpm/torvanel.rpmlintrc explains.
#
#   scripts/rpm-package.sh TARBALL [SCRATCH]    default: build-rpm
#
# SCRATCH is emptied first and holds the two packages afterwards. On a
# host whose rpm database holds no package (Debian's rpm), rpmbuild cannot
# see the build dependencies and is told not to look (--nodeps); the
# Debian packages of scripts/install-deps.sh build checks analysis bring
# them. Exit status: 0 passed; 1 failed, or a tool is missing (it says
# which).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "${1:?which tarball}")
scratch=${2:-$top/build-rpm}

fail() {
    echo "rpm-package: FAIL: $*" >&2
    exit 1
}
for tool in rpmbuild:rpm rpmlint:rpmlint rpm2cpio:rpm2cpio cpio:cpio tar:tar; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "${tool%%:*} is not installed (Debian package ${tool#*:}; scripts/install-deps.sh rpm)"
done

name=$(basename "$tarball" .tar.gz)
version=${name#torvanel-}
rm -rf "$scratch"
mkdir -p "$scratch"
tar -xzf "$tarball" -C "$scratch" --strip-components=2 "$name/packaging/rpm" ||
    fail "$tarball holds no packaging/rpm"
packaging=$scratch/rpm
recipe=$packaging/torvanel.rpmbuild
packaged=$(sed -n 's/^Version: *//p' "$recipe")
[ "$packaged" = "$version" ] || fail "packaging/rpm/torvanel.rpmbuild is for version '$packaged', not for the tarball's $version"

deps=()
if ! rpm -q rpm >/dev/null 2>&1; then
    echo "rpm-package: NOTE: rpm's database holds no package of this host, so rpmbuild does not check BuildRequires (--nodeps)"
    deps=(--nodeps)
fi
status=0
# The source RPM holds the tarball and the build recipe with their modes,
# the recipe with the tarball's folder in it: copies with one mode in the
# build's own folder, and one umask, make two builds in one SCRATCH the
# same bytes.
mkdir -p "$scratch/rpmbuild/SOURCES"
install -m 0644 "$tarball" "$scratch/rpmbuild/SOURCES/"
chmod 0644 "$recipe"
(umask 022 && rpmbuild -ba "${deps[@]}" --define "_topdir $scratch/rpmbuild" "$recipe") \
    >"$scratch/build.log" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/build.log" >&2
    fail "rpmbuild -ba ended with status $status (log: $scratch/build.log)"
fi

# The suite ran in %check, and the checks of what ships ran there rather
# than being skipped.
grep -qE '^100% tests passed, 0 tests failed out of [0-9]+' "$scratch/build.log" ||
    fail "%check ran no passing test suite (log: $scratch/build.log)"
for check in Build.hardening Install.tree Readme.main; do
    grep -qE "Test +#[0-9]+: $check \.+ +Passed" "$scratch/build.log" ||
        fail "$check did not pass in the package build: $(grep -E "Test +#[0-9]+: $check " "$scratch/build.log" || echo 'not run')"
done
# The distribution's flags reached every compile of the program's sources
# and its link.
optflags=$(rpm --eval '%{optflags}')
ldflags=$(rpm --eval '%{?build_ldflags}')
compiles=$(grep -E "^\[[0-9]+/[0-9]+\] .* -c [^ ]*/tools/[^ ]*\.cpp$" "$scratch/build.log" || true)
[ -n "$compiles" ] || fail "the build log shows no compile of tools/ (log: $scratch/build.log)"
without=$(grep -vF -- " $optflags " <<<"$compiles" || true)
[ -z "$without" ] || fail "%optflags ($optflags) are not on: $(head -n 1 <<<"$without")"
link=$(grep -E "^\[[0-9]+/[0-9]+\] .* -o torvanel( |$)" "$scratch/build.log" || true)
[ -n "$link" ] || fail "the build log shows no link of torvanel"
[ -z "$ldflags" ] || grep -qF -- " $ldflags " <<<"$link" || fail "%build_ldflags ($ldflags) are not on: $link"
echo "ok - rpmbuild -ba built $name with %optflags '$optflags' and its test suite passed, the hardening check included"

shopt -s nullglob
binaries=("$scratch"/rpmbuild/RPMS/*/torvanel-"$version"-*.rpm)
sources=("$scratch"/rpmbuild/SRPMS/torvanel-"$version"-*.src.rpm)
[ ${#binaries[@]} -eq 1 ] || fail "rpmbuild made no single torvanel-$version-*.rpm: ${binaries[*]:-none}"
[ ${#sources[@]} -eq 1 ] || fail "rpmbuild made no single torvanel-$version-*.src.rpm: ${sources[*]:-none}"
mv "${binaries[0]}" "${sources[0]}" "$scratch/"
binary=$scratch/$(basename "${binaries[0]}")
source=$scratch/$(basename "${sources[0]}")

# What the package holds, the build ID links that rpm adds left out: the
# licence and the notes in the distribution's folders for them, whatever
# its rpm names them after (torvanel or torvanel-VERSION).
files=$(rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms}\n]' "$binary" | grep -v '^/usr/lib/\.build-id' |
    sed -E 's#^/usr/share/(doc|licenses)/torvanel(-[0-9.]+)?(/| )#/usr/share/\1/torvanel\3#' | sort)
expected="/usr/bin/torvanel -rwxr-xr-x
/usr/share/doc/torvanel drwxr-xr-x
/usr/share/doc/torvanel/NEWS -rw-r--r--
/usr/share/doc/torvanel/README.md -rw-r--r--
/usr/share/licenses/torvanel drwxr-xr-x
/usr/share/licenses/torvanel/LICENSE -rw-r--r--
/usr/share/man/man1/torvanel.1.gz -rw-r--r--"
[ "$files" = "$expected" ] || fail "$(basename "$binary") holds:"$'\n'"$files"
[ "$(rpm -qp --qf '%{LICENSE}' "$binary")" = MIT ] || fail "the package's licence is not MIT"
root=$scratch/root
mkdir -p "$root"
(cd "$root" && rpm2cpio "$binary" | cpio -idm --quiet) || fail "cannot unpack $(basename "$binary")"
first=$("$root/usr/bin/torvanel" --version | sed -n 1p) || fail "the packaged torvanel --version failed"
[ "$first" = "torvanel $version" ] || fail "the packaged program says '$first', not 'torvanel $version'"
tar -xzOf "$tarball" "$name/man/torvanel.1" | cmp -s - <(gzip -dc "$root/usr/share/man/man1/torvanel.1.gz") ||
    fail "the packaged manual page is not the tarball's man/torvanel.1"
echo "ok - $(basename "$binary") holds the program ($first), the manual page, LICENSE, NEWS and README.md"

status=0
rpmlint -r "$packaging/torvanel.rpmlintrc" "$source" "$binary" >"$scratch/rpmlint.out" 2>&1 || status=$?
if grep -E ': [EW]: ' "$scratch/rpmlint.out" >&2; then
    fail "rpmlint reports on $(basename "$source") and $(basename "$binary")"
fi
# Its summary counts the packages, and the recipes it read apart (none).
grep -qE '^ *2 packages and 0 [a-z]+ checked; 0 errors, 0 warnings' "$scratch/rpmlint.out" ||
    fail "rpmlint did not check both packages: $(cat "$scratch/rpmlint.out")"
[ "$status" -eq 0 ] || fail "rpmlint ended with status $status: $(cat "$scratch/rpmlint.out")"
echo "ok - rpmlint: nothing on $(basename "$source") and $(basename "$binary") but what torvanel.rpmlintrc explains"
