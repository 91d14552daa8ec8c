#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What ships is what is tested: the Windows zip is made with cpack from the
# cross build, unpacked into a fresh folder, and its torvanel.exe is run
# under Wine, once for the help and once for a snapshot run, against the
# host's Intel build with CR LF line ends.
#   zip.sh CPACK CROSS_BUILD_DIR SOURCE_DIR
# CTest hands over the same environment as to wine-cases.sh. Exit status:
# 0 passed, 1 failed, 77 the cross compiler or Wine is missing.
set -euo pipefail
cpack=$1 cross=$2 source=$3

unset HV_FAMILY HV_FAMILY_CLIENT ZELM_FAMILY ZELM_KEYS ZELM_BECOME DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?}"
export WINEPREFIX

# Under set -e, the first failed check ends the script with status 1.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
if [ -z "${TORVANEL_WINE:-}" ] || [ ! -x "$TORVANEL_WINE" ]; then
    echo "SKIPPED: Wine is not installed"
    exit 77
fi
if [ -z "${TORVANEL_EXE:-}" ]; then
    echo "SKIPPED: no MinGW-w64 cross compiler, so no zip"
    exit 77
fi
if ! command -v wrestool >/dev/null; then
    echo "SKIPPED: wrestool is not installed (Debian package icoutils), so the version resource cannot be read"
    exit 77
fi
host=${TORVANEL_HOST_INTEL:?}
scratch=${TORVANEL_SCRATCH:?}/zip
rm -rf "$scratch"
mkdir -p "$scratch/pack" "$scratch/unpacked" "$scratch/host" "$scratch/win"
scratch=$(cd "$scratch" && pwd -P)

status=0
"$cpack" -G ZIP --config "$cross/CPackConfig.cmake" -B "$scratch/pack" >"$scratch/cpack.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$scratch/cpack.log" >&2
    fail "cpack -G ZIP ended with status $status"
fi
version=$(sed -n 's/^project(torvanel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $source/CMakeLists.txt"
top=torvanel-$version-win64
zip=$scratch/pack/$top.zip
[ -f "$zip" ] || fail "cpack made no $top.zip: $(cd "$scratch/pack" && ls)"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
held=$(cd "$scratch/unpacked" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$held" = "./$top/LICENSE.txt ./$top/README.txt ./$top/bin/torvanel.exe ./$top/torvanel.txt " ] ||
    fail "the zip holds: $held"
unpacked=$scratch/unpacked/$top
echo "ok - the zip holds $held"

# Text as Windows editors show it: every line ends in CR LF, and nothing
# else is changed.
crlf() { sed 's/$/\r/' "$1"; }
for pair in LICENSE:LICENSE.txt README.md:README.txt; do
    cmp -s <(crlf "$source/${pair%%:*}") "$unpacked/${pair#*:}" ||
        fail "the zip's ${pair#*:} is not $source/${pair%%:*} with CR LF line ends"
done
lf=$(tr -d '\r' <"$unpacked/torvanel.txt" | grep -c '$')
cr=$(grep -c $'\r$' "$unpacked/torvanel.txt")
[ "$cr" -eq "$lf" ] || fail "$cr of the $lf lines of the zip's torvanel.txt end in CR LF"
if ! grep -qx $'NAME\r' "$unpacked/torvanel.txt" ||
    ! grep -qF 'torvanel --version' "$unpacked/torvanel.txt"; then
    fail "the zip's torvanel.txt is not the manual page as text"
fi
echo "ok - LICENSE.txt, README.txt and torvanel.txt end each line in CR LF"
exe=$unpacked/bin/torvanel.exe

# The version resource as Explorer's Details tab shows it: the fixed part
# (after its signature FEEF04BD, the structure version, then the file
# version as two little-endian words, major.minor and patch.0) and the
# strings, each name followed by its value.
wrestool -x --raw --type=16 "$exe" >"$scratch/version.res" ||
    fail "torvanel.exe has no version resource"
hex=$(od -An -v -tx1 "$scratch/version.res" | tr -d ' \n')
fixed=${hex#*bd04effe}
[ "$fixed" != "$hex" ] || fail "the version resource has no fixed part"
word() { echo $((16#${fixed:$1+6:2}${fixed:$1+4:2}${fixed:$1+2:2}${fixed:$1:2})); }
ms=$(word 8) ls=$(word 16)
said=$((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535))
[ "$said" = "$version.0" ] || fail "the version resource's file version is $said, not $version.0"
strings -el -n 5 "$scratch/version.res" >"$scratch/version.strings"
for pair in "ProductName=torvanel" "ProductVersion=$version" "FileVersion=$version" \
    "LegalCopyright=Copyright (c) 2026 the torvanel authors" "OriginalFilename=torvanel.exe"; do
    value=$(awk -v name="${pair%%=*}" 'found { print; exit } $0 == name { found = 1 }' \
        "$scratch/version.strings")
    [ "$value" = "${pair#*=}" ] || fail "the version resource's ${pair%%=*} is '$value', not '${pair#*=}'"
done
echo "ok - torvanel.exe's version resource: torvanel $said, $(grep -m1 '^Copyright' "$scratch/version.strings")"

status=0
(cd "$scratch/win" && "$TORVANEL_WINE" "$exe" -h >"$scratch/win-help.out" 2>"$scratch/win-help.err") || status=$?
[ "$status" -eq 0 ] || fail "the zip's torvanel.exe -h ended with status $status"
"$host" -h | sed 's/$/\r/' >"$scratch/host-help.out"
cmp -s "$scratch/host-help.out" "$scratch/win-help.out" || fail "the zip's torvanel.exe -h is not the help text"
[ ! -s "$scratch/win-help.err" ] || fail "the zip's torvanel.exe -h wrote to standard error"
[ -z "$(ls -A "$scratch/win")" ] || fail "the zip's torvanel.exe -h left files behind"
echo "ok - the zip's torvanel.exe -h prints the help, status 0"

run=(env ZELM_FAMILY=zelmfam ZELM_KEYS=YES ZELM_BECOME=zelmadm HV_FAMILY=hv3fam)
(cd "$scratch/host" && "${run[@]}" "$host" -C -f -r v209 -r v210 >../host.out 2>../host.err) ||
    fail "the host Intel build's snapshot run failed"
status=0
(cd "$scratch/win" && "${run[@]}" "$TORVANEL_WINE" "$exe" -C -f -r v209 -r v210 >../win.out 2>../win.err) ||
    status=$?
[ "$status" -eq 0 ] || fail "the zip's torvanel.exe snapshot run ended with status $status: $(cat "$scratch/win.err")"
for name in host.out host.err host/migrate1.lst host/migrate2.lst host/migrate.txt; do
    windows_text "$scratch/host" "$(winpath "$scratch/win")" <"$scratch/$name" >"$scratch/expected"
    cmp -s "$scratch/expected" "$scratch/win${name#host}" ||
        { show_difference "$scratch/expected" "$scratch/win${name#host}"
          fail "the zip's torvanel.exe wrote another ${name#host/} than the host Intel build"; }
done
echo "ok - the zip's torvanel.exe -C -f -r v209 -r v210 writes what the host Intel build writes, in CR LF"
