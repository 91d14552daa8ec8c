#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two largest runs the limits allow, each timed in interleaved pairs
# against bench/least.c writing the same bytes as the same durable set, in
# folders below one base folder (on the file system under test). bench/run.sh
# calls it once for the disk and once for a tmpfs; it prints one line a run:
#
#   RUN FSTYPE SOURCE VIEW LIST2_BYTES PAIRS RUN_STATUS LEAST_STATUS RUN_MS LEAST_MS RATIO MIN MAX
#
# with the medians of each one's wall time and of the pair-by-pair ratios.
#
#   bench/limits.sh BASE PAIRS WARMUP TORVANEL LEAST PAIRS_PROGRAM
#
# by names: 79 releases, 78 of 255 characters and one of 30, which fills
# the release list to its 19,999 characters (79 of 255 would pass it),
#   snapshot view, in a folder of 255 characters;
# by output: 3,333 releases of 5 characters (19,998 characters; one more
#   passes the limit), in the view that writes the larger second list, in
#   a folder of 255 characters, which every snapshot block holds four times.
# Each run takes the source system whose second list is the larger.
set -euo pipefail

if [ $# -ne 6 ]; then
  echo "usage: bench/limits.sh BASE PAIRS WARMUP TORVANEL LEAST PAIRS_PROGRAM" >&2
  exit 2
fi
base=$1 pairs=$2 warmup=$3 program=$4 least=$5 pair=$6
completion="Processing complete: Output files generated."
fstype=$(df --output=fstype "$base" | tail -n 1)

fail() {
  echo "bench: $*" >&2
  exit 1
}

# A folder whose absolute name is exactly 255 characters, the longest root
# directory the run accepts.
longFolder() {
  local pad=$((255 - ${#1} - 1))
  [ $pad -ge 1 ] || fail "$1 is too long for a folder of 255 characters"
  printf '%s/%s' "$1" "$(printf "%${pad}s" '' | tr ' ' d)"
}

# Second list's size of one golden run with these options, or nothing when
# the run did not complete.
trySize() { # folder, options...
  local folder=$1
  shift
  rm -f "$folder"/migrate*
  (cd "$folder" && "$program" "$@" >"$side.console" 2>&1) || return 0
  [ "$(tail -n 1 "$side.console")" = "$completion" ] || return 0
  stat -c %s "$folder/migrate2.lst"
}

# Refused with status 1 and the release list's limit named.
expectOverLimit() { # folder, options...
  local folder=$1 status=0
  shift
  (cd "$folder" && "$program" "$@" >"$side.refused" 2>&1) || status=$?
  if [ $status -ne 1 ] || ! grep -q 'The release list would pass 19999 characters' "$side.refused"; then
    fail "a release list one character over the limit was not refused (status $status)"
  fi
}

bench() { # label, folder, candidate option sets as "-S -V" words
  local label=$1 folder=$2
  shift 2
  local best='' bestSize=-1 size options
  for options in "$@"; do
    # shellcheck disable=SC2086 # the option words are meant to split
    size=$(trySize "$folder" $options "${releases[@]}")
    [ -n "$size" ] || fail "the run $label $options did not complete: $(tail -n 1 "$side.console")"
    if [ "$size" -gt "$bestSize" ]; then
      best=$options bestSize=$size
    fi
  done
  local golden=$side.golden
  mkdir -p "$golden"
  # shellcheck disable=SC2086
  (cd "$folder" && "$program" $best "${releases[@]}" >"$side.console")
  sed '$d' "$side.console" >"$golden/console"
  cp "$folder/migrate1.lst" "$folder/migrate2.lst" "$folder/migrate.txt" "$golden/"
  local leastArgs=("$least" "$folder" migrate "$golden/console" "$golden/migrate1.lst"
    "$golden/migrate2.lst" "$golden/migrate.txt")
  local line
  # shellcheck disable=SC2086
  line=$(cd "$folder" && "$pair" "$pairs" "$warmup" "$program" $best "${releases[@]}" --vs "${leastArgs[@]}")
  # Both replaced the same three files in turn; the last word is least's,
  # which must have written and printed what the run did and left no name
  # of its transaction behind.
  "${leastArgs[@]}" >"$side.least-console"
  cmp -s "$side.console" "$side.least-console" ||
    fail "the least program printed another console than the run $label"
  local file
  for file in migrate1.lst migrate2.lst migrate.txt; do
    cmp -s "$golden/$file" "$folder/$file" || fail "the least program wrote another $file than the run $label"
  done
  [ "$(find "$folder" -mindepth 1 | wc -l)" -eq 3 ] || fail "the folder of the run $label holds more than its three files"
  read -r count runStatus leastStatus rest <<<"$line"
  if [ "$runStatus" -ne 0 ] || [ "$leastStatus" -ne 0 ]; then
    fail "the run $label ended with $runStatus, the least program with $leastStatus"
  fi
  echo "$label $fstype $best $bestSize $count $runStatus $leastStatus $rest"
}

export HV_FAMILY=target HV_FAMILY_CLIENT=hvsource ZELM_FAMILY=zelmsource ZELM_KEYS=YES ZELM_BECOME=admin

# What each run prints and its golden copy lie beside its folder, whose
# own name leaves no room for a longer one.
# By names.
side=$base/names
names=$(longFolder "$base/n")
mkdir -p "$names" "${names}d"
releases=()
total=0
long=$(printf '%251s' '' | tr ' ' n)
for i in $(seq 1 78); do
  releases+=(-r "$(printf 'r%03d' "$i")$long")
  total=$((total + 256))
done
releases+=(-r "$(printf '%30s' '' | tr ' ' z)")
total=$((total + 31))
[ $total -eq 19999 ] || fail "the release list holds $total characters, not 19999"
expectOverLimit "$names" -C -f "${releases[@]:0:156}" -r "$(printf '%31s' '' | tr ' ' z)"
# The folder is as long as the run takes: one character more is refused.
status=0
(cd "${names}d" && "$program" -C -f -r x >"$side.deeper" 2>&1) || status=$?
if [ $status -ne 1 ] || ! grep -q 'The current directory is longer than 255 characters' "$side.deeper"; then
  fail "a root directory of 256 characters was not refused (status $status)"
fi
bench names "$names" "-T -f" "-C -f"

# By output.
side=$base/output
output=$(longFolder "$base/o")
mkdir -p "$output"
releases=()
for i in $(seq 1 3333); do
  releases+=(-r "$(printf 'v%04d' "$i")")
done
expectOverLimit "$output" -C -f "${releases[@]}" -r v3334
bench output "$output" "-T -f" "-C -f" "-T -c" "-C -c"
