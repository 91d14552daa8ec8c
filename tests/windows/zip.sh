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
zips=("$scratch/pack"/torvanel-*.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
    fail "cpack made no single torvanel-*.zip"
fi
(cd "$scratch/unpacked" && cmake -E tar xf "${zips[0]}") || fail "cannot unpack ${zips[0]}"
held=$(cd "$scratch/unpacked" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$held" = "./README.md ./bin/torvanel.exe ./torvanel.txt " ] || fail "the zip holds: $held"
cmp -s "$source/README.md" "$scratch/unpacked/README.md" || fail "the zip's README.md is not the README"
if ! grep -qx 'NAME' "$scratch/unpacked/torvanel.txt" ||
    ! grep -qF 'torvanel --version' "$scratch/unpacked/torvanel.txt"; then
    fail "the zip's torvanel.txt is not the manual page as text"
fi
exe=$scratch/unpacked/bin/torvanel.exe
echo "ok - the zip holds $held"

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
