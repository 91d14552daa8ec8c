#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over tools/, both from the
# compile database of the analyze preset. Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset analyze >/dev/null
database=build-analyze

tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "analyze: run-clang-tidy is missing (Debian: clang-tidy)" >&2
  exit 1
fi
# One clang-tidy process per file: clang 14's va_list checker carries state
# from one file to the next within a process and then reports a false finding.
"$tidy" -p "$database" -quiet -j "$(nproc)" "$PWD/tools/"
echo "analyze: clang-tidy clean on tools/"

# The database holds tools/ alone (no tests, no harnesses). Suppressions are
# inline, each with its reason beside it.
cppcheck --enable=warning,style,performance,portability --inconclusive --library=posix \
  --inline-suppr --error-exitcode=1 -q --project="$database/compile_commands.json"
echo "analyze: cppcheck clean on tools/"
