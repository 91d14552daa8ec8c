#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses, replays each checked-in seed corpus, then
# fuzzes every harness for a bounded time. Any crash, leak, time-out or
# sanitizer report fails the script; the input that caused it is kept.
#
#   scripts/fuzz.sh [--coverage] [SECONDS]   seconds per harness, default 30
#
# With --coverage, the corpus that the arguments harness (both flavours)
# has at the end is replayed in a build with source coverage into
# BUILD-coverage, and the hits of the run's failure paths are printed with
# the line each was counted on; a table without one line found fails.
#
# FUZZ_BUILD_DIR (default build-fuzz) is the build folder, so that two
# people fuzzing one tree keep apart; findings are kept in its findings/.
#
# By hand, give libFuzzer a new directory first: it adds what it finds to
# the first directory it is given, and the checked-in seeds stay small.
#   build-fuzz/fuzz/fuzz_report NEW_DIR fuzz/corpus/report
#
# A slow unit (libFuzzer's slow-unit-*) is kept only when its replay
# overruns the time-out too: a machine that stalled while it ran is no
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."

coverage=0
if [ "${1:-}" = --coverage ]; then
  coverage=1
  shift
fi
seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [--coverage] [seconds per harness]" >&2; exit 2 ;;
esac

# The arguments harness in both flavours; the Intel one shares the seeds.
harnesses=(arguments arguments_intel names prompt report secondlist)

build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzzers

# The arguments harness makes its scratch folder below TMPDIR, and its runs
# write and sync files: on a file system in memory that costs little.
parent=${TMPDIR:-}
if [ -z "$parent" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  parent=/dev/shm
fi
work=$(mktemp -d "${parent:-/tmp}/torvanel-fuzz.XXXXXX")
keep=$build/findings
# A crash leaves the harness's scratch folder behind; it goes with the rest.
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
export TMPDIR=$work
# A check that fails in the middle of a run aborts while the run's own
# SIGABRT handler stands, which ends the harness without its input: with
# the sanitizer's handler kept in place, libFuzzer writes the input first.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:handle_abort=1:allow_user_segv_handler=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

failed=()
for harness in "${harnesses[@]}"; do
  program=$build/fuzz/fuzz_$harness
  seeds=fuzz/corpus/${harness%_intel}
  corpus=$work/$harness/corpus
  artifacts=$work/$harness/artifacts
  log=$work/$harness/log
  mkdir -p "$corpus" "$artifacts"
  # Long enough for the largest argument vector and report the limits allow.
  case $harness in
    arguments*) max_len=21000 ;;
    report | prompt) max_len=8192 ;;
    *) max_len=4096 ;;
  esac

  status=0
  "$program" -artifact_prefix="$artifacts/" "$seeds"/* >"$log" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    "$program" -max_total_time="$seconds" -timeout=10 -max_len=$max_len -dict=fuzz/tokens.dict -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds" >>"$log" 2>&1 || status=$?
  fi
  for slow in "$artifacts"/slow-unit-*; do
    [ -e "$slow" ] || continue
    if "$program" -timeout=10 "$slow" >"$slow.replay" 2>&1; then
      echo "fuzz $harness: a slow unit replays within the time-out; the machine stalled (not a finding)"
      rm -f "$slow" "$slow.replay"
    else
      cat "$slow.replay" >>"$log"
      rm -f "$slow.replay"
    fi
  done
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

# Each failure path of the run, by a text on its line: label|file|text.
coverage_points=(
  "root directory refused|tools/torvanel.cpp|settleCommandPath(\"Root directory\""
  "current directory too long|tools/torvanel.cpp|The current directory is longer than"
  "Intel ZELM snapshot block|tools/writers/secondlist.cpp|fprintf(stream, ZELM_INTEL_BLOCK"
  "Intel Halvern snapshot block|tools/writers/secondlist.cpp|fprintf(stream, HALVERN_INTEL_BLOCK"
  "Intel ZELM verification|tools/writers/instructions.cpp|fputs(BLOCK_3ZI"
  "Intel Halvern verification|tools/writers/instructions.cpp|fputs(BLOCK_3HI"
  "report command failed|tools/releases.cpp|printf(REPORT_FAILED"
  "TMPDIR refused|tools/releases.cpp|settleCommandPath(label, folder"
  "TMPDIR too long|tools/releases.cpp|is too long: the release report file"
  "TMPDIR report folder not made|tools/releases.cpp|Could not create a folder for the release report"
  "standard input is an output|tools/torvanel.cpp|Standard input is the file"
  "open failed|tools/outputset.cpp|printLookupError(\"Could not open %s: %s\""
  "write failed|tools/outputset.cpp|printError(\"Could not write %s: %s\""
  "replace refused: a folder|tools/outputset.cpp|reportRefusal(action, name, \"it is a folder\")"
  "lock held by a live run|tools/journal.cpp|is writing these files; run again once \""
  "lock of another user|tools/outputset.cpp|another user, in a folder that others"
  "dead run put right|tools/journal.cpp|failed |= putRightFile(set, &file, committed);"
)

if [ $coverage -eq 1 ]; then
  profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata || true)
  llvmcov=$(command -v llvm-cov-14 || command -v llvm-cov || true)
  if [ -z "$profdata" ] || [ -z "$llvmcov" ]; then
    echo "fuzz: llvm-profdata or llvm-cov is missing (Debian: llvm; scripts/install-deps.sh analysis)" >&2
    exit 1
  fi
  # Without the sanitizers: only the counts matter here.
  covbuild=$build-coverage
  cmake --preset fuzz -B "$covbuild" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build "$covbuild" --target fuzz_arguments fuzz_arguments_intel >/dev/null
  for harness in arguments arguments_intel; do
    LLVM_PROFILE_FILE=$work/coverage-$harness-%p.profraw "$covbuild/fuzz/fuzz_$harness" -runs=0 \
      "$work/$harness/corpus" fuzz/corpus/arguments >"$work/coverage-$harness.log" 2>&1
  done
  # One report for each flavour: the two builds of the run sequence differ.
  # The build records the sources under "./" and the build folder as its
  # compilation folder (-ffile-prefix-map): llvm-cov must be told that the
  # "./" names are this tree's, or it opens none of them.
  for harness in arguments arguments_intel; do
    "$profdata" merge -o "$work/coverage-$harness.profdata" "$work"/coverage-"$harness"-*.profraw
    "$llvmcov" show "$covbuild/fuzz/fuzz_$harness" -instr-profile="$work/coverage-$harness.profdata" \
      -compilation-dir="$PWD" -show-line-counts >"$work/coverage-$harness.txt"
  done
  echo "fuzz: runs of the arguments corpus that reached each failure path:"
  printf '  %-32s %-36s %10s %10s\n' "" line UNIX Intel
  found_lines=0
  for point in "${coverage_points[@]}"; do
    IFS='|' read -r label file text <<<"$point"
    counts=()
    line=''
    for harness in arguments arguments_intel; do
      # llvm-cov names each file, then gives "line| count|source" for its lines.
      # "line count", or nothing when the text stands on no line.
      hits=$(awk -v file="$PWD/$file:" -v text="$text" '
        /^\// { current = $0 } current == file && index($0, text) {
          split($0, part, "|"); gsub(/ /, "", part[1]); gsub(/ /, "", part[2]);
          print part[1], part[2]; exit }' "$work/coverage-$harness.txt")
      if [ -n "$hits" ]; then
        line=${hits%% *}
        # A line that this flavour's build leaves out has no count.
        count=${hits#* }
        counts+=("${count:--}")
      else
        counts+=("(no line)")
      fi
    done
    if [ -n "$line" ]; then
      found_lines=$((found_lines + 1))
    fi
    printf '  %-32s %-36s %10s %10s\n' "$label" "$file:${line:-?}" "${counts[@]}"
  done
  if [ $found_lines -eq 0 ]; then
    echo "fuzz: the coverage report names none of the failure paths' lines; llvm-cov read no sources" >&2
    exit 1
  fi
fi
echo "fuzz: all ${#harnesses[@]} harnesses clean"
