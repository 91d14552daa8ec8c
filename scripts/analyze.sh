#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy (checks in .clang-tidy) and cppcheck over tools/, both from the
# compile database of the analyze preset, and shellcheck over every shell
# script of the repository. Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v shellcheck >/dev/null; then
  echo "analyze: shellcheck is missing (Debian: shellcheck; scripts/install-deps.sh analysis)" >&2
  exit 1
fi
# A shell script is a tracked file named *.sh or one that starts with a
# shell's #! line, wherever it lives; .shellcheckrc sets where sourced
# files are found.
scripts=()
while IFS= read -r -d '' file; do
  case $file in
    *.sh) scripts+=("$file") ;;
    *) head -n 1 -- "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)' && scripts+=("$file") ;;
  esac
done < <(git ls-files -z)
if [ ${#scripts[@]} -eq 0 ]; then
  echo "analyze: found no shell script to check (not a git work tree?)" >&2
  exit 1
fi
shellcheck -x "${scripts[@]}"
echo "analyze: shellcheck clean on ${#scripts[@]} scripts"

cmake --preset analyze >/dev/null
database=build-analyze

tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "analyze: run-clang-tidy is missing (Debian: clang-tidy; scripts/install-deps.sh analysis)" >&2
  exit 1
fi
# One clang-tidy process per file: clang 14's va_list checker carries state
# from one file to the next within a process and then reports a false finding.
"$tidy" -p "$database" -quiet -j "$(nproc)" "$PWD/tools/"
echo "analyze: clang-tidy clean on tools/"

if ! command -v cppcheck >/dev/null; then
  echo "analyze: cppcheck is missing (Debian: cppcheck; scripts/install-deps.sh analysis)" >&2
  exit 1
fi
# The database holds tools/ alone (no tests, no harnesses). Suppressions are
# inline, each with its reason beside it.
cppcheck --enable=warning,style,performance,portability --inconclusive --library=posix \
  --inline-suppr --error-exitcode=1 -q --project="$database/compile_commands.json"
echo "analyze: cppcheck clean on tools/"
