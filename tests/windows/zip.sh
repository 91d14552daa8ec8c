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
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
: "${WINEPREFIX:?}"
export WINEPREFIX

# Under set -e, the first failed check ends the script with status 1.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
if [ -z "${TORVANEL_WINE:-}" ] || [ ! -x "$TORVANEL_WINE" ]; then
    echo "SKIPPED: Wine is not installed (Debian packages wine and wine64; scripts/install-deps.sh windows)"
    exit 77
fi
if [ -z "${TORVANEL_EXE:-}" ]; then
    echo "SKIPPED: no MinGW-w64 cross compiler, so no zip (Debian package g++-mingw-w64-x86-64; scripts/install-deps.sh windows)"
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
(umask 002 && "$cpack" -G ZIP --config "$cross/CPackConfig.cmake" -B "$scratch/pack") >"$scratch/cpack.log" 2>&1 ||
    status=$?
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
expected="./$top/LICENSE.txt ./$top/README.txt ./$top/bin/torvanel.exe ./$top/torvanel.txt ./$top/windows.txt "
[ "$held" = "$expected" ] || fail "the zip holds: $held"
unpacked=$scratch/unpacked/$top
echo "ok - the zip holds $held"

# The modes the build gives, though cpack packed under umask 002:
# folders and the program 755, the texts 644.
modes=$(zipinfo "$zip" | awk -v top="$top/" '$NF ~ "^" top {
    want = $NF ~ /\/$/ || $NF ~ /\.exe$/ ? "rwxr-xr-x" : "rw-r--r--"
    if (substr($1, 2) != want) print $1, $NF }')
[ -z "$modes" ] || fail "under umask 002 the zip holds: ${modes//$'\n'/, }"
echo "ok - the zip's folders and program are 755, its texts 644"

# Text as Windows editors show it: every line ends in CR LF; plain ASCII,
# or UTF-8 announced by its byte order mark; nothing at the top that
# Notepad would show as markup. README.txt and windows.txt are their
# sources without the SPDX line, LICENSE.txt is LICENSE.
for text in LICENSE.txt README.txt torvanel.txt windows.txt; do
    file=$unpacked/$text
    lf=$(tr -d '\r' <"$file" | grep -c '$')
    cr=$(grep -c $'\r$' "$file")
    [ "$cr" -eq "$lf" ] || fail "$cr of the $lf lines of the zip's $text end in CR LF"
    if [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')" = efbbbf ]; then
        iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "the zip's $text has a byte order mark but is no UTF-8"
    elif LC_ALL=C grep -q '[^[:print:][:space:]]' "$file"; then
        fail "the zip's $text holds bytes beyond ASCII without a UTF-8 byte order mark"
    fi
    if LC_ALL=C head -n 1 "$file" | sed 's/^\xef\xbb\xbf//' | grep -qE '^[[:space:]]*(<|SPDX)'; then
        fail "the zip's $text opens with: $(head -n 1 "$file")"
    fi
done
without_tag() { sed '1{/SPDX-License-Identifier/d}' "$1" | sed '1{/^$/d}' | sed 's/$/\r/'; }
cmp -s <(sed 's/$/\r/' "$source/LICENSE") "$unpacked/LICENSE.txt" ||
    fail "the zip's LICENSE.txt is not $source/LICENSE with CR LF line ends"
for pair in packaging/windows/README.txt:README.txt packaging/windows/windows.txt:windows.txt; do
    cmp -s <(without_tag "$source/${pair%%:*}") "$unpacked/${pair#*:}" ||
        fail "the zip's ${pair#*:} is not $source/${pair%%:*} without its SPDX line, with CR LF line ends"
done
if ! grep -qx $'NAME\r' "$unpacked/torvanel.txt" ||
    ! grep -qF 'torvanel --version' "$unpacked/torvanel.txt"; then
    fail "the zip's torvanel.txt is not the manual page as text"
fi
echo "ok - the zip's texts end each line in CR LF, are ASCII and open with text"

# The texts describe the Windows program: cmd runs the report, TMP or TEMP
# holds it, paths have backslashes; nothing of the UNIX program's shell
# or TMPDIR is left.
for text in README.txt torvanel.txt; do
    file=$unpacked/$text
    for said in cmd.exe TMP TEMP 'Windows folder' '\torvanel'; do
        tr -s ' \r\n' '  ' <"$file" | grep -qF -- "$said" || fail "the zip's $text does not say '$said'"
    done
    if grep -nE '/bin/sh|TMPDIR|/home/' "$file"; then
        fail "the zip's $text describes the UNIX program"
    fi
done
echo "ok - README.txt and torvanel.txt describe cmd, TMP and TEMP, and Windows paths"
# Nothing of the UNIX program's commands, signals, modes or folders in
# any text of the zip: no mv, no signal names, no umask, /tmp or 0700.
for text in README.txt torvanel.txt windows.txt; do
    if grep -nwE 'mv|umask|0700' "$unpacked/$text" || grep -nE 'SIG|/tmp' "$unpacked/$text"; then
        fail "the zip's $text speaks of the UNIX program"
    fi
done
grep -qF 'put it back with move /Y' "$unpacked/torvanel.txt" ||
    fail "the zip's torvanel.txt does not give the move /Y that the program prints"
grep -qE '^ +torvanel -h \| -\? \| /\? \| --help'$'\r''$' "$unpacked/torvanel.txt" ||
    fail "the zip's torvanel.txt has no /? in its synopsis"
echo "ok - the zip's texts speak of the Windows program only: move /Y, /?, no mv, SIG, umask, /tmp or 0700"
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

# The application manifest, resource 1 of type 24 (RT_MANIFEST), as the
# loader reads it: long names past MAX_PATH, Windows 10 and 11, run with
# the starter's rights.
wrestool -x --raw --type=24 --name=1 "$exe" >"$scratch/manifest.xml" 2>/dev/null || true
[ -s "$scratch/manifest.xml" ] || fail "torvanel.exe has no application manifest (RT_MANIFEST 1)"
manifest=$(tr -s ' \r\n\t' '    ' <"$scratch/manifest.xml")
for said in '<ws2:longPathAware>true</ws2:longPathAware>' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'; do
    [[ $manifest == *"$said"* ]] || fail "torvanel.exe's manifest does not hold $said"
done
echo "ok - torvanel.exe carries its manifest: longPathAware, Windows 10 and 11, asInvoker"

status=0
(cd "$scratch/win" && "$TORVANEL_WINE" "$exe" -h >"$scratch/win-help.out" 2>"$scratch/win-help.err") || status=$?
[ "$status" -eq 0 ] || fail "the zip's torvanel.exe -h ended with status $status"
"$host" -h | sed 's/$/\r/' >"$scratch/host-help.out"
cmp -s "$scratch/host-help.out" "$scratch/win-help.out" || fail "the zip's torvanel.exe -h is not the help text"
[ ! -s "$scratch/win-help.err" ] || fail "the zip's torvanel.exe -h wrote to standard error"
[ -z "$(ls -A "$scratch/win")" ] || fail "the zip's torvanel.exe -h left files behind"
echo "ok - the zip's torvanel.exe -h prints the help, status 0"

# /? is how a Windows command is asked for its help.
status=0
(cd "$scratch/win" && "$TORVANEL_WINE" "$exe" '/?' >"$scratch/win-slash.out" 2>"$scratch/win-slash.err") || status=$?
[ "$status" -eq 0 ] || fail "the zip's torvanel.exe /? ended with status $status: $(cat "$scratch/win-slash.err")"
cmp -s "$scratch/host-help.out" "$scratch/win-slash.out" || fail "the zip's torvanel.exe /? is not the help text"
[ ! -s "$scratch/win-slash.err" ] || fail "the zip's torvanel.exe /? wrote to standard error"
echo "ok - the zip's torvanel.exe /? prints the help, status 0"
# Only Windows reads /? so; the host builds take it for an argument like
# any other, too few of them.
for flavour in "$host" "${TORVANEL_HOST_UNIX:?}"; do
    status=0
    "$flavour" '/?' >"$scratch/host-slash.out" 2>"$scratch/host-slash.err" || status=$?
    [ "$status" -eq 1 ] || fail "$flavour /? ended with status $status, not 1"
    grep -qx 'ERROR: Too few parameters' "$scratch/host-slash.err" || fail "$flavour /? did not say: ERROR: Too few parameters"
done
echo "ok - the host builds answer /? with ERROR: Too few parameters, status 1"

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
