#!/bin/sh
# Installs what the Windows program and its tests under Wine need, when it
# is not there yet: Debian's MinGW-w64 C++ cross compiler and Wine (wine64
# runs the 64-bit program, wine gives the wine and wineserver commands).
# Without them the build leaves out torvanel.exe and CTest skips its tests.
set -eu

missing=""
for package in g++-mingw-w64-x86-64 wine64 wine; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    echo "ci-install-windows: the cross compiler and Wine are installed"
    exit 0
fi
echo "ci-install-windows: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086 # one word per package
apt-get install -y --no-install-recommends $missing
