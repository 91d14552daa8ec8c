#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plants small realistic faults, one at a time, each in a copy of the
# sources, builds the fuzz harnesses of every copy and fuzzes them from
# their seeds until one harness catches the fault, for at most a minute.
# A fault that no harness catches fails the script; so does a finding in
# the copy without a fault, which would make every catch worthless, and a
# catch whose input fails the copy without a fault too: that input shows a
# fault of the sources (or of the harness), not the planted one.
#
#   scripts/fuzz-faults.sh [FAULT...]   all faults when none is named
#
# FUZZ_JOBS (default: the number of cores) bounds the builds and the
# harnesses that run at once; FUZZ_FAULT_SECONDS (default 60) the fuzzing
# per fault. The harnesses start from the seeds of fuzz/corpus, or from
# those below FUZZ_FAULT_SEEDS (one folder per harness, as there), to see
# what fuzzing finds from fewer.
#
# Each fault is an edit found by the function (or macro) it lies in and a
# text inside it, never by a line number. When a refactoring moves either,
# the edit fails loudly here and names what it looked for; move the anchor
# with the code.
set -euo pipefail
cd "$(dirname "$0")/.."

# fault: what it does wrong, then where: file, function or macro, the text
# there, and what the text becomes.
plant_fault() {
  case $1 in
    root-blank) # the root-directory check lets a blank through
      plant tools/torvanel.cpp rootDirectoryStep 'settleCommandPath("Root directory", run->rootDirectory' \
        "strchr(run->rootDirectory, ' ') == nullptr && settleCommandPath(\"Root directory\", run->rootDirectory" ;;
    release-blank) # the release-name check accepts a blank
      plant tools/names.cpp isNameCharacter "return c == '.'" "return c == ' ' || c == '.'" ;;
    path-dollar) # the path check lets \$ through
      plant tools/names.cpp findPathFault '`$%' '`%' ;;
    report-last-line) # a last report line without a line end is dropped
      plant tools/releases.cpp readReportReleases 'if (c == EOF && seen == 0)' 'if (c == EOF)' ;;
    zelm-line-twice) # one line of the ZELM snapshot block is written twice
      plant tools/writers/secondlist.cpp ZELM_UNIX_BLOCK 'ZELM_UNIX_NOTE' 'ZELM_UNIX_NOTE ZELM_UNIX_NOTE' ;;
    driver-view) # the first list takes the committed drivers in the history view
      plant tools/writers/firstlist.cpp writeFirstList \
        'view == FILE_VIEW ? COMMITTED_DRIVER_LINES' 'view == CHANGE_VIEW ? COMMITTED_DRIVER_LINES' ;;
    intel-verification) # Halvern's Intel instructions get the UNIX verification
      plant tools/writers/instructions.cpp writeInstructions \
        'fputs(BLOCK_3HI, stream);' 'fprintf(stream, BLOCK_3HU, base, base);' ;;
    prompt-empty-line) # an empty line does not end the prompt
      plant tools/releases.cpp readPromptReleases \
        '(length > 0 || cut == VALUE_TRUNCATED)' '(length > 0 || cut == VALUE_TRUNCATED || !feof(in))' ;;
    tmpdir-blank) # a TMPDIR with a blank goes into the report command
      plant tools/releases.cpp makeReportFile 'settleCommandPath(label, folder,' \
        "strchr(folder, ' ') == nullptr && settleCommandPath(label, folder," ;;
    write-error-lost) # a write error of an output file goes unnoticed
      plant tools/outputset.cpp closeOutputs 'return failed;' 'return failed & 0;' ;;
    temporaries-left) # a failed run leaves its temporary files and the lock behind
      plant tools/runnames.cpp failRun 'cleanUp(names, 0);' '(void)names;' ;;
    stdout-unchecked) # lost console lines no longer stop the replacing
      plant tools/torvanel.cpp outputStep 'run->stdoutLost || fflush(stdout) != 0 || ferror(stdout)' \
        'run->stdoutLost'
      plant tools/torvanel.cpp outputStep 'osWriteConsoleLine("Processing complete: Output files generated.\n", &fault) != OS_OK' \
        '(osWriteConsoleLine("Processing complete: Output files generated.\n", &fault), 0)' ;;
    console-line) # the second file's console line names the first file
      plant tools/torvanel.cpp outputNameStep 'printf("Migration file 2: %s\n", files[SECOND_LIST].name);' \
        'printf("Migration file 2: %s\n", files[FIRST_LIST].name);' ;;
    warning-count) # the warning leaves out a last line without a line end
      plant tools/releases.cpp countUnreadLines 'return lines + inLine;' 'return lines;' ;;
    report-folder-left) # a refused report leaves its folder in TMPDIR
      plant tools/releases.cpp allReleases 'fclose(stream);' \
        'fclose(stream); if (status != 0) { dropReportFile(report, 1); return status; }' ;;
    family-empty) # an empty source family reaches "-family" in the second list
      plant tools/names.cpp checkSourceFamily 'VALUE_WHOLE, EMPTY_REFUSED' 'VALUE_WHOLE, EMPTY_ALLOWED' ;;
    base-tilde) # a base beginning with ~ is taken
      plant tools/torvanel.cpp checkOutputBase "base[0] == '-' || base[0] == '~'" "base[0] == '-'" ;;
    raw-control-byte) # a refused path is shown with its control bytes raw
      plant tools/names.cpp reportRefusal 'label, shown, reason);' 'label, path, reason);' ;;
    undo-mark) # a dead run's mark of a name that had no file is not heeded
      plant tools/journal.cpp stageFound 'if (none.kind != KIND_NONE) {' 'if (none.kind != KIND_NONE && 0) {' ;;
    lock-takeover) # the lock of a dead run is taken over without putting right what it left
      plant tools/journal.cpp putRightEarlierRun 'nameOutputSet(set, journal.suffix);' \
        'set->journalPending = 0; return 0;' ;;
    undo-lock-left) # the undo after a failed placement leaves the lock
      plant tools/journal.cpp rollBackOutputs 'if (set->lockHeld && !left && !set->journalPending &&' \
        'if (set->lockHeld && !left && !set->journalPending && !moved &&' ;;
    list-limit) # the release list takes one character more than its room
      plant tools/releases.cpp takeRelease '> RELEASE_WORDS_SIZE - 1' '> RELEASE_WORDS_SIZE' ;;
    *) echo "fuzz-faults: no fault '$1'" >&2; return 2 ;;
  esac
}
faults=(root-blank release-blank path-dollar report-last-line zelm-line-twice driver-view
  intel-verification prompt-empty-line tmpdir-blank write-error-lost temporaries-left stdout-unchecked
  console-line warning-count report-folder-left family-empty base-tilde raw-control-byte undo-mark
  lock-takeover undo-lock-left list-limit)

# The slowest first, so that with fewer cores than harnesses they start at once.
harnesses=(arguments arguments_intel names prompt report secondlist)
max_len_of() {
  case $1 in
    arguments*) echo 21000 ;;
    report | prompt) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# plant FILE SCOPE ANCHOR REPLACEMENT, in the copy in the current directory:
# the text must stand exactly once in the function or macro named SCOPE.
plant() {
  FILE=$1 SCOPE=$2 ANCHOR=$3 REPLACEMENT=$4 perl -e '
    my ($file, $scope, $anchor, $replacement) = @ENV{qw(FILE SCOPE ANCHOR REPLACEMENT)};
    open(my $in, "<", $file) or die "fuzz-faults: cannot read $file: $!\n";
    my @lines = <$in>;
    close($in);
    my ($start, $end);
    for my $i (0 .. $#lines) {
      next if defined $start;
      if ($lines[$i] =~ /^#define \Q$scope\E\b/) {
        $start = $i;
        $end = $i;
        $end++ while $end < $#lines && $lines[$end] =~ /\\\n\z/;
      } elsif ($lines[$i] =~ /^[A-Za-z].*\b\Q$scope\E\(/ && $lines[$i] !~ /;\s*$/) {
        $start = $i;
        $end = $i;
        $end++ while $end < $#lines && $lines[$end] !~ /^\}/;
      }
    }
    die "fuzz-faults: no function or macro $scope in $file\n" unless defined $start;
    my $body = join("", @lines[$start .. $end]);
    my $count = () = $body =~ /\Q$anchor\E/g;
    die "fuzz-faults: \"$anchor\" stands $count times in $scope of $file, not once\n" if $count != 1;
    $body =~ s/\Q$anchor\E/$replacement/;
    splice(@lines, $start, $end - $start + 1, $body);
    open(my $out, ">", $file) or die "fuzz-faults: cannot write $file: $!\n";
    print $out @lines;
    close($out) or die "fuzz-faults: cannot write $file: $!\n";
  '
}

if [ $# -gt 0 ]; then
  faults=("$@")
fi
jobs=${FUZZ_JOBS:-$(nproc)}
seconds=${FUZZ_FAULT_SECONDS:-60}
case $jobs$seconds in
  '' | *[!0-9]*) echo "fuzz-faults: FUZZ_JOBS and FUZZ_FAULT_SECONDS must be numbers" >&2; exit 2 ;;
esac
for tool in clang++ cmake perl; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz-faults: $tool is missing (scripts/install-deps.sh build analysis)" >&2
    exit 1
  fi
done

# The arguments harness makes its scratch folder below TMPDIR, and its runs
# write and sync files: on a file system in memory that costs little.
parent=${TMPDIR:-}
if [ -z "$parent" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  parent=/dev/shm
fi
work=$(mktemp -d "${parent:-/tmp}/torvanel-faults.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The sources as they stand in the work tree, committed or not.
git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf "$work/sources.tar"
echo "fuzz-faults: planting ${#faults[@]} faults in copies of the sources"
for fault in none "${faults[@]}"; do
  mkdir "$work/$fault"
  tar -xf "$work/sources.tar" -C "$work/$fault"
  if [ "$fault" != none ]; then
    (cd "$work/$fault" && plant_fault "$fault")
  fi
done

# Every copy builds on its own, all at once within the job bound.
echo "fuzz-faults: building $((${#faults[@]} + 1)) copies, $jobs at a time"
build() {
  cd "$1" || exit 1
  if ! CMAKE_BUILD_PARALLEL_LEVEL=1 cmake --workflow --preset fuzz >build.log 2>&1; then
    echo "fuzz-faults: the build of $(basename "$1") failed:"
    tail -n 30 build.log
    exit 1
  fi
}
export -f build
# shellcheck disable=SC2016 # $0 is the inner shell's
printf '%s\0' "$work/none" "${faults[@]/#/$work/}" | xargs -0 -n 1 -P "$jobs" bash -c 'build "$0"'

# A check that fails in the middle of a run aborts while the run's own
# SIGABRT handler stands, which ends the harness without its input: with
# the sanitizer's handler kept in place, libFuzzer writes the input first.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:handle_abort=1:allow_user_segv_handler=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# fuzz COPY SECONDS: runs every harness of the copy, at most jobs at once,
# until one of them finds something; prints "harness milliseconds" of the
# first finding, "broken" for a harness that failed without one, or
# nothing. Each harness leaves its process id and, once it has ended, its
# status in its folder; the loop looks at them ten times a second. Its
# shell says nothing of the harnesses killed below.
fuzz() {
  local copy=$1 limit=$2 start caught='' next=0 harness dir status
  local -a running=()
  start=$(date +%s%N)
  while [ -z "$caught" ] && { [ $next -lt ${#harnesses[@]} ] || [ ${#running[@]} -gt 0 ]; }; do
    while [ $next -lt ${#harnesses[@]} ] && [ ${#running[@]} -lt "$jobs" ]; do
      harness=${harnesses[$next]}
      dir=$copy/run/$harness
      mkdir -p "$dir/corpus" "$dir/tmp"
      # Each harness leads a process group of its own (the shell's job
      # control is off, so setsid starts it in place, with its own process
      # id), so that the kill below takes the run it may have stopped.
      (
        TMPDIR=$dir/tmp setsid "$copy/build-fuzz/fuzz/fuzz_$harness" -max_total_time="$limit" -timeout=10 \
          -max_len="$(max_len_of "$harness")" -dict="$copy/fuzz/tokens.dict" -artifact_prefix="$dir/found-" \
          "$dir/corpus" "${FUZZ_FAULT_SEEDS:-$copy/fuzz/corpus}/${harness%_intel}" >"$dir/log" 2>&1 &
        echo $! >"$dir/pid"
        code=0
        wait $! || code=$?
        echo $code >"$dir/status"
      ) 2>/dev/null &
      running+=("$harness")
      next=$((next + 1))
    done
    sleep 0.1
    local -a still=()
    for harness in "${running[@]}"; do
      dir=$copy/run/$harness
      if [ ! -s "$dir/status" ]; then
        still+=("$harness")
        continue
      fi
      status=$(<"$dir/status")
      # A finding leaves its input behind; a harness that could not start
      # leaves none and counts for nothing.
      if [ -z "$caught" ] && [ "$status" -ne 0 ] && compgen -G "$dir/found-*" >/dev/null; then
        caught="$harness $((($(date +%s%N) - start) / 1000000))"
      elif [ -z "$caught" ] && [ "$status" -ne 0 ]; then
        echo "fuzz-faults: fuzz_$harness of $(basename "$copy") ended with status $status and no finding:" >&2
        tail -n 20 "$dir/log" >&2
        caught=broken
      fi
    done
    running=("${still[@]}")
  done
  # SIGKILL: a harness stopped in the middle of printing a trace can hang
  # in its handler. Its whole group goes: a harness killed while the run it
  # started had stopped itself would leave that run stopped for good.
  for harness in "${running[@]}"; do
    if [ -s "$copy/run/$harness/pid" ]; then
      kill -KILL -- "-$(<"$copy/run/$harness/pid")" 2>/dev/null || true
    fi
  done
  wait
  echo "$caught"
}

# replays HARNESS DIR: whether some finding of the harness in DIR runs
# clean in the copy without a fault, which makes it a catch of this fault.
replays_clean() {
  local harness=$1 dir=$2 input
  mkdir -p "$dir/replay-tmp"
  for input in "$dir"/found-*; do
    case $input in *.replay | */found-slow-unit-*) continue ;; esac
    if TMPDIR=$dir/replay-tmp "$work/none/build-fuzz/fuzz/fuzz_$harness" -timeout=10 "$input" \
      >"$input.replay" 2>&1; then
      return 0
    fi
  done
  return 1
}

failed=0
control=$((seconds < 10 ? seconds : 10))
printf '%-20s %-16s %s\n' fault "caught by" seconds
result=$(fuzz "$work/none" "$control")
if [ -n "$result" ]; then
  printf '%-20s %-16s %s\n' none "FINDING" "-"
  echo "fuzz-faults: the sources without a fault give a finding; no catch below would count" >&2
  find "$work/none/run" -name 'found-*' -exec ls -l {} + >&2 || true
  exit 1
fi
printf '%-20s %-16s %s\n' none "(clean)" "$control"
for fault in "${faults[@]}"; do
  result=$(fuzz "$work/$fault" "$seconds")
  if [ -z "$result" ] || [ "$result" = broken ]; then
    printf '%-20s %-16s %s\n' "$fault" "NOT CAUGHT" "$seconds"
    failed=$((failed + 1))
  else
    read -r harness milliseconds <<<"$result"
    if replays_clean "$harness" "$work/$fault/run/$harness"; then
      printf '%-20s %-16s %d.%03d\n' "$fault" "$harness" $((milliseconds / 1000)) $((milliseconds % 1000))
    else
      printf '%-20s %-16s %s\n' "$fault" "NO CATCH" "-"
      echo "fuzz-faults: the input of fuzz_$harness that caught $fault fails the copy without a fault too:" >&2
      tail -n 20 "$(find "$work/$fault/run/$harness" -name '*.replay' | head -n 1)" >&2
      failed=$((failed + 1))
    fi
  fi
done
if [ $failed -gt 0 ]; then
  echo "fuzz-faults: $failed of ${#faults[@]} faults went uncaught" >&2
  echo "fuzz-faults: $((${#faults[@]} - failed)) of ${#faults[@]} caught" >&2
  exit 1
fi
echo "fuzz-faults: all ${#faults[@]} faults caught"
