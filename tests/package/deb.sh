#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cpack -G DEB: builds the package and checks it from the outside, the way
# dpkg sees it. It packs under umask 002, where a mode taken from the umask
# shows.
#   deb.sh CPACK BUILD_DIR PAGE PROGRAM VERSION SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cpack=$1 build=$2 page=$3 program=$4 version=$5
fresh_scratch "$6"

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian package dpkg)"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"
architecture=$(dpkg --print-architecture)

status=0
(umask 002 && "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$SCRATCH/out") >"$SCRATCH/cpack.log" 2>&1 ||
    status=$?
[ "$status" -eq 0 ] || fail "cpack -G DEB ended with status $status: $(cat "$SCRATCH/cpack.log")"
deb=$SCRATCH/out/torvanel_${version}_${architecture}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$SCRATCH/out" && ls ./*.deb 2>/dev/null)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = torvanel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture is '$(field Architecture)', not $architecture"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
    fail "Maintainer '$(field Maintainer)' is not a name and an address"
# sed reads to the end: head would stop early, and dpkg-deb then dies of
# SIGPIPE, which under pipefail ends the check without a word.
summary=$(field Description | sed -n 1p)
if [ -z "$summary" ] || [ "${#summary}" -gt 80 ]; then
    fail "the short description is '$summary'"
fi
[[ "$(field Depends)" =~ (^|,\ )libc6\  ]] || fail "Depends '$(field Depends)' does not name libc6"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' ')
doc=./usr/share/doc/torvanel
expected="./usr/bin/torvanel $doc/changelog.gz $doc/copyright ./usr/share/lintian/overrides/torvanel"
expected="$expected ./usr/share/man/man1/torvanel.1.gz "
[ "$files" = "$expected" ] || fail "the package holds: $files"
[ -n "$(field Homepage)" ] || fail "the package has no Homepage"
# Folders and the program 0755, every other file 0644, and the same for
# the members of the ar archive itself.
modes=$(dpkg-deb -c "$deb" | awk '{
    want = $1 ~ /^d/ ? "drwxr-xr-x" : $NF == "./usr/bin/torvanel" ? "-rwxr-xr-x" : "-rw-r--r--"
    if ($1 != want) print $1, $NF }')
[ -z "$modes" ] || fail "under umask 002 the package holds: ${modes//$'\n'/, }"
members=$(ar tv "$deb" | awk '$1 != "rw-r--r--" { print $1, $NF }')
[ -z "$members" ] || fail "under umask 002 the package's ar members have the modes: ${members//$'\n'/, }"

root=$SCRATCH/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/torvanel" ] || fail "usr/bin/torvanel is not executable"
same_help "$root/usr/bin/torvanel" "$program"
same_migration "$root/usr/bin/torvanel" "$program"
gzip -dc "$root/usr/share/man/man1/torvanel.1.gz" | cmp -s - "$page" ||
    fail "the packaged manual page is not $page"

# The copyright file names the licence in Debian's machine-readable form
# and carries the text of LICENSE.
source=$(dirname "$page")/..
copyright=$root/usr/share/doc/torvanel/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable form: $(head -n 1 "$copyright")"
grep -qx 'Copyright: 2026 the torvanel authors' "$copyright" || fail "the copyright file names no holder"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
sed -n '/^License: Expat$/,$ { /^License:/d; s/^ //; s/^\.$//; p }' "$copyright" >"$SCRATCH/licence"
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d}' | cmp -s - "$SCRATCH/licence" ||
    fail "the copyright file's licence text is not that of LICENSE"
# The changelog's first entry is this version's, signed by the Maintainer.
changelog=$(gzip -dc "$root/usr/share/doc/torvanel/changelog.gz")
[ "$(head -n 1 <<<"$changelog")" = "torvanel ($version) unstable; urgency=medium" ] ||
    fail "the changelog begins: $(head -n 1 <<<"$changelog")"
grep -q "^ -- $(field Maintainer)  " <<<"$changelog" || fail "the changelog is not signed by $(field Maintainer)"
sections=$(objdump -h "$root/usr/bin/torvanel" | awk '$2 ~ /^\./ { print $2 }')
if grep -qx '.comment' <<<"$sections"; then
    fail "usr/bin/torvanel keeps its .comment section"
fi
echo "$(basename "$deb"): $(field Package) $(field Version) $(field Architecture), holds $files"
