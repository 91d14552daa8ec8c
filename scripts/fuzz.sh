#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses, replays each checked-in seed corpus, then
# fuzzes every harness for a bounded time. Any crash, leak, time-out or
# sanitizer report fails the script; the input that caused it is kept.
#
#   scripts/fuzz.sh [SECONDS]   seconds of fuzzing per harness, default 30
#
# By hand, give libFuzzer a new directory first: it adds what it finds to
# the first directory it is given, and the checked-in seeds stay small.
#   build-fuzz/fuzz/fuzz_report NEW_DIR fuzz/corpus/report
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [seconds per harness]" >&2; exit 2 ;;
esac

harnesses=(arguments names prompt report secondlist)

cmake --workflow --preset fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/torvanel-fuzz.XXXXXX")
keep=build-fuzz/findings
# The argument harness makes its scratch directory below TMPDIR; a crash
# leaves it behind, so it goes with the rest.
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
export TMPDIR=$work
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

failed=()
for harness in "${harnesses[@]}"; do
  program=build-fuzz/fuzz/fuzz_$harness
  seeds=fuzz/corpus/$harness
  corpus=$work/$harness/corpus
  artifacts=$work/$harness/artifacts
  log=$work/$harness/log
  mkdir -p "$corpus" "$artifacts"
  # Long enough for the largest argument vector and report the limits allow.
  case $harness in
    arguments) max_len=21000 ;;
    report | prompt) max_len=8192 ;;
    *) max_len=4096 ;;
  esac

  status=0
  "$program" -artifact_prefix="$artifacts/" "$seeds"/* >"$log" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    "$program" -max_total_time="$seconds" -timeout=10 -max_len=$max_len -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds" >>"$log" 2>&1 || status=$?
  fi
  found=$(find "$artifacts" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $status -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz $harness: FAILED (status $status, $found finding(s))"
    tail -n 60 "$log"
    mkdir -p "$keep/$harness"
    cp "$artifacts"/* "$keep/$harness/" 2>/dev/null || true
    echo "fuzz $harness: kept in $keep/$harness"
    failed+=("$harness")
  else
    echo "fuzz $harness: ok, $(find "$seeds" -type f | wc -l) seeds replayed, ${runs:-?} inputs in ${seconds}s," \
      "$(find "$corpus" -type f | wc -l) new corpus entries"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#harnesses[@]} harnesses clean"
