#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one list of the Debian packages that building and checking torvanel
# needs, and the one script that installs any of them. It installs only
# what dpkg does not show as installed, with one apt-get update before the
# one apt-get install, and prints nothing when everything is there.
#
#   scripts/install-deps.sh [GROUP...]     as root; without a group: build
#
#   build     the program, the sample and the test suite
#   checks    the test suite's checks of the manual page, the installed
#             tree, the Debian package and the README's commands
#   windows   the Windows program, cross-built with its version resource,
#             and its tests under Wine
#   analysis  memcheck, lintian on the package and hardening-check on the
#             program, the sanitizer build, the Clang and libc++ build,
#             fuzzing and scripts/analyze.sh; the Debian source and binary
#             packages of scripts/debian-package.sh; the later clock of
#             tests/package/reproducible.sh
#   rpm       scripts/rpm-package.sh, and the RPM of the reproducibility check
#   bench     bench/run.sh
#   i386      the i386 preset (-m32)
#   s390x     the s390x preset, cross-built and run under qemu-user
#   all       every group but i386 and s390x
#
# In Debian 12 the compilers of i386 and s390x cannot be installed
# together: installing one group first removes the other's.
#
# Exit status: 0 everything is installed; 1 something is missing and could
# not be installed (not root, no apt-get, or apt-get failed); 2 a wrong
# group name.
set -euo pipefail

packages_of() {
  case $1 in
    # The presets build with Ninja, which runs a job on every core.
    build) echo cmake ninja-build g++ libgtest-dev ;;
    # strace plays a file system that has no links, for the fault table,
    # and holds a run at each call for the power-cut test, which makes its
    # ext4 with e2fsprogs on a loop device of mount's losetup; mandoc lints
    # the manual page.
    checks) echo groff-base man-db mandoc dpkg-dev file git strace e2fsprogs mount ;;
    # wine64 runs the 64-bit program; wine gives the wine and wineserver
    # commands; groff renders the manual page for the zip; windres comes
    # with the cross binutils, and icoutils' wrestool reads the version
    # resource back; unzip's zipinfo shows the modes in the zip.
    windows) echo g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 wine groff-base icoutils unzip ;;
    # devscripts holds hardening-check; debhelper and build-essential, which
    # dpkg-buildpackage asks for, build the example packaging of
    # packaging/debian; faketime runs a build at another time; googletest
    # the sources that the libc++ build compiles; llvm-14 llvm-cov and
    # llvm-profdata for scripts/fuzz.sh --coverage.
    analysis)
        echo valgrind lintian devscripts debhelper build-essential faketime clang libclang-rt-14-dev llvm-14 \
            libc++-dev libc++abi-dev googletest clang-tidy cppcheck shellcheck
        ;;
    bench) echo hyperfine time python3 ;;
    # rpm brings rpmbuild and rpm2cpio, which the check unpacks with cpio.
    rpm) echo rpm rpmlint cpio ;;
    # Both build GoogleTest from googletest's sources with their compiler;
    # the s390x compiler brings the target's C library below
    # /usr/s390x-linux-gnu, where qemu-s390x finds it.
    i386) echo g++-multilib googletest ;;
    s390x) echo g++-s390x-linux-gnu qemu-user googletest ;;
    *) return 1 ;;
  esac
}

# What a group removes first: gcc-multilib and the cross compilers
# conflict. Removing one of these removes the packages that need it.
conflicts_of() {
  case $1 in
    i386) echo gcc-12-s390x-linux-gnu ;;
    s390x) echo gcc-multilib ;;
  esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)
if [ "${groups[*]}" = all ]; then
  groups=(build checks windows analysis bench rpm)
fi

if [[ " ${groups[*]} " = *" i386 "* && " ${groups[*]} " = *" s390x "* ]]; then
  echo "install-deps: the groups i386 and s390x cannot be installed together" >&2
  exit 2
fi

wanted=()
for group in "${groups[@]}"; do
  if ! list=$(packages_of "$group"); then
    echo "install-deps: no group '$group' (build, checks, windows, analysis, bench, rpm, i386, s390x or all)" >&2
    exit 2
  fi
  read -r -a names <<<"$list"
  wanted+=("${names[@]}")
done

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "install-deps: this is not a Debian system; install by hand: ${wanted[*]}" >&2
  exit 1
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

conflicting=()
for group in "${groups[@]}"; do
  for package in $(conflicts_of "$group"); do
    ! installed "$package" || conflicting+=("$package")
  done
done

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ ${#conflicting[@]} -gt 0 ]; then
  echo "install-deps: first removing ${conflicting[*]}, which cannot be installed beside them"
  apt-get remove -y "${conflicting[@]}" </dev/null
fi
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
