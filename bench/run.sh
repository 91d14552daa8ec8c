#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The largest run the limits allow, against two baselines that only copy
# the same three output files: one cp process (one process start, like the
# run) and a shell with three cat processes. Wall time (hyperfine) and peak
# memory (GNU time) of each, and the ratios. Not a test: it prints figures.
#
#   bench/run.sh            RUNS=500 bench/run.sh for more timed runs
#
# The largest run: a release list of exactly 19,999 characters (78 names of
# 255 characters and one of 30, each with its blank), a root directory of
# 255 characters, snapshot view, once for each source system.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-300}
memory_runs=${MEMORY_RUNS:-30}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(/usr/bin/time)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: missing ${missing[*]} (Debian: scripts/install-deps.sh bench)" >&2
  exit 1
fi

cmake --preset default >/dev/null
cmake --build --preset default --target torvanel >/dev/null
program=$PWD/build/torvanel

work=$(mktemp -d "${TMPDIR:-/tmp}/torvanel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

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

mean_ms() { # hyperfine JSON, result index
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.3f %.3f" % (r["mean"]*1000, r["stddev"]*1000))' "$1" "$2"
}

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "torvanel: $program; $runs timed runs each after 20 warm-up runs; peak memory over $memory_runs runs"
# The table as the README shows it: the rows of one baseline together.
rows_cp=()
rows_cat=()
rows_durable=()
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
  mkdir -p "$run" "$dir/copy" "$dir/cp" "$dir/durable"
  cd "$run"
  out=$("$program" "-$source" -f "${releases[@]}")
  case $out in
    *"Processing complete: Output files generated."*) ;;
    *) echo "bench: the run did not complete" >&2; exit 1 ;;
  esac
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
    -n durable "sh -c '$durable'" >"$dir/hyperfine.log" 2>&1
  cmp -s "$run/migrate2.lst" "$dir/cp/migrate2.lst"
  cmp -s "$run/migrate2.lst" "$dir/copy/migrate2.lst"

  read -r tool_mean tool_sd < <(mean_ms "$dir/times.json" 0)
  read -r cp_mean cp_sd < <(mean_ms "$dir/times.json" 1)
  read -r cat_mean cat_sd < <(mean_ms "$dir/times.json" 2)
  read -r durable_mean durable_sd < <(mean_ms "$dir/times.json" 3)
  tool_kib=$(peak_memory "$program" "-$source" -f "${releases[@]}")
  cp_kib=$(peak_memory cp "${files[@]}" "$dir/cp/")
  cat_kib=$(peak_memory sh -c "$copy")
  durable_kib=$(peak_memory sh -c "$durable")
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
done
echo
echo "| run | baseline | torvanel | baseline | time ratio | peak memory (torvanel / baseline) | memory ratio |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows_cp[@]}" "${rows_cat[@]}" "${rows_durable[@]}"
