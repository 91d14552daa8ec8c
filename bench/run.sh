#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The largest run the limits allow, against baselines that only copy the
# same three output files: one cp process (one process start, like the
# run), a shell with three cat processes, a cp and a sync of the copies,
# and bench/least.c, which replaces the same three files in the run's own
# folder with every step of the run's durable transaction and nothing
# else. Wall time (hyperfine) and peak memory (GNU time) of each, and the
# ratios. Not a test: it prints figures.
#
# Then the largest run by names and the largest by output (bench/limits.sh)
# against bench/least.c, on the disk (below TMPDIR) and on a tmpfs
# (/dev/shm, or one mounted in a user namespace of its own), and a refused
# run (torvanel -Q) against /bin/true: each as the median of the ratios of
# interleaved pairs (bench/pairs.c), which hold on a machine whose speed
# drifts.
#
#   bench/run.sh            RUNS=500 bench/run.sh for more timed runs
#   PAIRS=1000 bench/run.sh               more interleaved pairs
#   BUILD=build-bench bench/run.sh        builds into that folder instead
#   TORVANEL=/path/to/torvanel bench/run.sh   times that program, unbuilt
#
# The largest run: a release list of exactly 19,999 characters (78 names of
# 255 characters and one of 30, each with its blank), a root directory of
# 255 characters, snapshot view, once for each source system.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-300}
memory_runs=${MEMORY_RUNS:-30}
pairs=${PAIRS:-300}
warmup_pairs=10

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(/usr/bin/time)
command -v python3 >/dev/null || missing+=(python3)
# bench/least.c is compiled here, with the C compiler that g++ brings.
command -v cc >/dev/null || missing+=(cc)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: missing ${missing[*]} (Debian: scripts/install-deps.sh build bench)" >&2
  exit 1
fi

if [ -n "${TORVANEL:-}" ]; then
  [ -x "$TORVANEL" ] || { echo "bench: TORVANEL=$TORVANEL is not a program" >&2; exit 1; }
  program=$(cd "$(dirname "$TORVANEL")" && pwd)/$(basename "$TORVANEL")
else
  build=${BUILD:-build}
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" --target torvanel >/dev/null
  program=$(cd "$build" && pwd)/torvanel
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/torvanel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
least=$work/least
cc -std=c11 -O2 -Wall -Wextra -Wformat=2 -Werror -o "$least" bench/least.c
pair=$work/pairs
cc -std=c11 -O2 -Wall -Wextra -Wformat=2 -Werror -o "$pair" bench/pairs.c

releases=()
total=0
for i in $(seq 1 78); do
  name=$(printf 'r%03d' "$i")$(printf '%251s' '' | tr ' ' n)
  releases+=(-r "$name")
  total=$((total + ${#name} + 1))
done
last=$(printf '%30s' '' | tr ' ' z)
releases+=(-r "$last")
total=$((total + ${#last} + 1))
if [ $total -ne 19999 ]; then
  echo "bench: the release list holds $total characters, not 19999" >&2
  exit 1
fi

export HV_FAMILY=target HV_FAMILY_CLIENT=hvsource ZELM_FAMILY=zelmsource ZELM_KEYS=YES ZELM_BECOME=admin

# Largest resident set in KiB over several runs of a command; for sh -c it
# is the largest of the shell and the programs it waited for.
peak_memory() {
  local peak=0 kib
  for _ in $(seq 1 "$memory_runs"); do
    /usr/bin/time -o "$work/memory" -f '%M' "$@" >/dev/null 2>&1
    kib=$(tail -1 "$work/memory")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$peak"
}

times_ms() { # hyperfine JSON, result index: mean, standard deviation, median
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.3f %.3f %.3f" % (r["mean"]*1000, r["stddev"]*1000, r["median"]*1000))' "$1" "$2"
}

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "torvanel: $program; $runs timed runs each after 20 warm-up runs; peak memory over $memory_runs runs"
# The table as the README shows it: the rows of one baseline together.
rows_cp=()
rows_cat=()
rows_durable=()
rows_least=()
medians=()
for source in T C; do
  dir=$work/$source
  # The root directory goes into every snapshot block four times; at 255
  # characters it is as long as the run accepts.
  pad=$((255 - ${#dir} - 1))
  if [ $pad -lt 1 ]; then
    echo "bench: TMPDIR is too long for a root directory of 255 characters" >&2
    exit 1
  fi
  run=$dir/$(printf "%${pad}s" '' | tr ' ' d)
  golden=$dir/golden
  mkdir -p "$run" "$dir/copy" "$dir/cp" "$dir/durable" "$golden"
  cd "$run"
  "$program" "-$source" -f "${releases[@]}" >"$dir/console"
  if [ "$(tail -n 1 "$dir/console")" != "Processing complete: Output files generated." ]; then
    echo "bench: the run did not complete" >&2
    exit 1
  fi
  # What the run printed before its completion line and the three files it
  # wrote: the least program writes these same bytes, in the same folder,
  # over the same earlier files.
  sed '$d' "$dir/console" >"$golden/console"
  cp migrate1.lst migrate2.lst migrate.txt "$golden/"
  least_args=("$run" migrate "$golden/console" "$golden/migrate1.lst" "$golden/migrate2.lst" "$golden/migrate.txt")
  sizes="$(stat -c %s migrate1.lst) / $(stat -c %s migrate2.lst) / $(stat -c %s migrate.txt)"
  copy="cat $run/migrate1.lst > $dir/copy/migrate1.lst; cat $run/migrate2.lst > $dir/copy/migrate2.lst; cat $run/migrate.txt > $dir/copy/migrate.txt"
  files=("$run/migrate1.lst" "$run/migrate2.lst" "$run/migrate.txt")
  # The least that a copy of the same bytes costs once it must be on the
  # disk, as the run's own files are: the copies and their folder synced.
  durable="cp ${files[*]} $dir/durable/ && sync $dir/durable/migrate1.lst $dir/durable/migrate2.lst $dir/durable/migrate.txt $dir/durable"

  hyperfine -N --style none --warmup 20 --runs "$runs" --export-json "$dir/times.json" \
    -n torvanel "$program -$source -f ${releases[*]}" \
    -n cp "cp ${files[*]} $dir/cp/" \
    -n cat "sh -c '$copy'" \
    -n durable "sh -c '$durable'" \
    -n least "$least ${least_args[*]}" >"$dir/hyperfine.log" 2>&1
  cmp -s "$run/migrate2.lst" "$dir/cp/migrate2.lst"
  cmp -s "$run/migrate2.lst" "$dir/copy/migrate2.lst"
  # The least program ran last: the folder holds its three files and no
  # name of its transaction, and it printed what the run printed.
  "$least" "${least_args[@]}" >"$dir/least-console"
  if ! cmp -s "$dir/console" "$dir/least-console"; then
    echo "bench: the least program printed another console than the run" >&2
    exit 1
  fi
  for file in migrate1.lst migrate2.lst migrate.txt; do
    if ! cmp -s "$golden/$file" "$run/$file"; then
      echo "bench: the least program wrote another $file than the run" >&2
      exit 1
    fi
  done
  if [ "$(find "$run" -mindepth 1 | wc -l)" -ne 3 ]; then
    echo "bench: the run's folder holds more than its three files:" >&2
    ls -A "$run" >&2
    exit 1
  fi

  read -r tool_mean tool_sd tool_median < <(times_ms "$dir/times.json" 0)
  read -r cp_mean cp_sd cp_median < <(times_ms "$dir/times.json" 1)
  read -r cat_mean cat_sd cat_median < <(times_ms "$dir/times.json" 2)
  read -r durable_mean durable_sd durable_median < <(times_ms "$dir/times.json" 3)
  read -r least_mean least_sd least_median < <(times_ms "$dir/times.json" 4)
  tool_kib=$(peak_memory "$program" "-$source" -f "${releases[@]}")
  cp_kib=$(peak_memory cp "${files[@]}" "$dir/cp/")
  cat_kib=$(peak_memory sh -c "$copy")
  durable_kib=$(peak_memory sh -c "$durable")
  least_kib=$(peak_memory "$least" "${least_args[@]}")
  cd - >/dev/null
  row() { # baseline name, its mean, sd and peak memory
    awk -v s="$source" -v b="$1" -v tm="$tool_mean" -v ts="$tool_sd" -v bm="$2" \
        -v bs="$3" -v tk="$tool_kib" -v bk="$4" 'BEGIN {
      printf "| `-%s -f` | %s | %.3f ± %.3f ms | %.3f ± %.3f ms | %.2f | %d / %d KiB | %.2f |\n",
             s, b, tm, ts, bm, bs, tm / bm, tk, bk, tk / bk }'
  }
  echo "files of -$source -f (bytes, 1.lst / 2.lst / .txt): $sizes"
  rows_cp+=("$(row "one \`cp\`" "$cp_mean" "$cp_sd" "$cp_kib")")
  rows_cat+=("$(row "\`sh\` + 3 \`cat\`" "$cat_mean" "$cat_sd" "$cat_kib")")
  rows_durable+=("$(row "\`cp\` + \`sync\`" "$durable_mean" "$durable_sd" "$durable_kib")")
  rows_least+=("$(row "least durable set" "$least_mean" "$least_sd" "$least_kib")")
  medians+=("$(awk -v s="$source" -v t="$tool_median" -v a="$cp_median" -v b="$cat_median" \
    -v c="$durable_median" -v d="$least_median" 'BEGIN {
    printf "-%s -f: torvanel %.3f; one cp %.3f (%.2f); sh + 3 cat %.3f (%.2f); cp + sync %.3f (%.2f); least durable set %.3f (%.2f)\n",
           s, t, a, t / a, b, t / b, c, t / c, d, t / d }')")
done
echo
echo "| run | baseline | torvanel | baseline | time ratio | peak memory (torvanel / baseline) | memory ratio |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows_cp[@]}" "${rows_cat[@]}" "${rows_durable[@]}" "${rows_least[@]}"
echo
echo "medians in ms (time ratio torvanel / baseline):"
printf '%s\n' "${medians[@]}"

# The largest runs in interleaved pairs, on the disk and on a tmpfs.
limits=$work/limits
mkdir -p "$work/disk"
bench/limits.sh "$work/disk" "$pairs" "$warmup_pairs" "$program" "$least" "$pair" >"$limits"
if [ "$(df --output=fstype "$work/disk" | tail -n 1)" = tmpfs ]; then
  echo "bench: TMPDIR is on a tmpfs: the \"disk\" rows are a tmpfs's too (give TMPDIR on a disk)" >&2
fi
tmpfs_note=
# $0 and $@ are the inner shell's.
# shellcheck disable=SC2016
mount_tmpfs='mount -t tmpfs tmpfs "$0"'
# shellcheck disable=SC2016
mount_and_run='mount -t tmpfs tmpfs "$0" && exec "$@"'
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df --output=fstype /dev/shm | tail -n 1)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/torvanel-bench.XXXXXX)
  trap 'rm -rf "$work" "$shm"' EXIT
  bench/limits.sh "$shm" "$pairs" "$warmup_pairs" "$program" "$least" "$pair" >>"$limits"
elif mkdir -p "$work/tmpfs" && unshare -rm sh -c "$mount_tmpfs" "$work/tmpfs" 2>"$work/unshare"; then
  # The tmpfs lives as long as the namespace: the whole bench of the two
  # runs goes inside it.
  unshare -rm sh -c "$mount_and_run" "$work/tmpfs" \
    bench/limits.sh "$work/tmpfs" "$pairs" "$warmup_pairs" "$program" "$least" "$pair" >>"$limits"
else
  tmpfs_note="no tmpfs: /dev/shm is not a writable tmpfs and unshare -rm could not mount one ($(head -n 1 "$work/unshare"))"
fi

# A refused run: what the program costs when it does nothing but refuse.
[ -x /bin/true ] || { echo "bench: missing /bin/true" >&2; exit 1; }
refused_status=0
"$program" -Q >/dev/null 2>"$work/refused" || refused_status=$?
if [ $refused_status -ne 1 ] || ! grep -q 'torvanel usage:' "$work/refused"; then
  echo "bench: torvanel -Q ended with $refused_status and no usage text" >&2
  exit 1
fi
read -r refused_count _ _ refused_ms true_ms refused_ratio refused_min refused_max \
  < <(cd "$work" && "$pair" "$pairs" "$warmup_pairs" "$program" -Q --vs /bin/true)

echo
echo "the largest runs against the least durable set: median of the pair-by-pair ratios torvanel / least,"
echo "interleaved pairs after $warmup_pairs warm-up pairs; median wall times in ms:"
echo
echo "| run | options | second list | file system | pairs | torvanel | least | ratio | ratio min – max |"
echo "|---|---|---|---|---|---|---|---|---|"
while read -r run_name fs source view size count _ _ run_ms least_ms ratio low high; do
  case $run_name in
    names) what="by names (79 releases, 19,999 characters)" ;;
    *) what="by output (3,333 releases of 5 characters)" ;;
  esac
  awk -v w="$what" -v o="$source $view" -v z="$size" -v f="$fs" -v n="$count" -v a="$run_ms" \
      -v b="$least_ms" -v r="$ratio" -v l="$low" -v h="$high" 'BEGIN {
    printf "| %s | `%s` | %d bytes | %s | %d | %.3f ms | %.3f ms | %.2f | %.2f – %.2f |\n", w, o, z, f, n, a, b, r, l, h }'
done <"$limits"
if [ -n "$tmpfs_note" ]; then
  echo "| (tmpfs) | | | $tmpfs_note | | | | | |"
fi
echo
awk -v n="$refused_count" -v a="$refused_ms" -v b="$true_ms" -v r="$refused_ratio" -v l="$refused_min" \
    -v h="$refused_max" 'BEGIN {
  printf "refused run `torvanel -Q` (status 1, usage text) against /bin/true: %.2f (min %.2f, max %.2f) over %d pairs; medians %.3f / %.3f ms\n",
         r, l, h, n, a, b }'
