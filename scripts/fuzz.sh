#!/usr/bin/env bash
# A fuzzing campaign over every harness, from its committed corpus.
#
#   scripts/fuzz.sh [MINUTES] [JOBS] [OUT]
#
#   MINUTES  how long the campaign runs, in minutes (default 10)
#   JOBS     fuzzing processes at once, shared out among the harnesses, each on a processor of its
#            own (default: one per harness); with fewer jobs than harnesses they take turns
#   OUT      the campaign's folder (default fuzz-campaign, in the current directory):
#              OUT/<harness>/  new corpus entries, merged: only inputs that add coverage to the
#                              committed corpus (and to what an earlier campaign left here)
#              OUT/logs/       every fuzzing process's log
#
# Builds the fuzz preset first. A crash, leak or time-out is reproduced, minimised and kept in
# fuzz/crashes/ as <harness>-<hash> with <harness>-<hash>.txt beside it: what failed and the
# command that replays it. Ends with a table: harness, jobs, executions, executions per second
# and job, coverage (edges of the committed corpus, and after the campaign), new corpus entries,
# crashes. Exits 1 when anything crashed, 130 when interrupted (Ctrl-C stops the fuzzers and
# still merges what they found).
set -uo pipefail

minutes=${1:-10}
jobs=${2:-}
out_arg=${3:-fuzz-campaign}
if ! [[ $minutes =~ ^[0-9]+$ ]] || ((minutes < 1)) || { [[ -n $jobs ]] && ! [[ $jobs =~ ^[0-9]+$ ]]; }; then
  echo "usage: scripts/fuzz.sh [MINUTES] [JOBS] [OUT]" >&2
  exit 2
fi
mkdir -p "$out_arg" || exit 1
out=$(cd "$out_arg" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

bash scripts/setup.sh test || exit 1
echo "== building the fuzz preset"
if [[ ! -f build/fuzz/CMakeCache.txt ]]; then
  cmake --preset fuzz >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
fi
cmake --build --preset fuzz >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; exit 1; }
manifest=build/fuzz/fuzz/harnesses.txt
mapfile -t harnesses < <(cut -d' ' -f1 "$manifest")
declare -A exe corpus dict maxlen
while read -r name executable seeds dictionary max; do
  exe[$name]=$executable corpus[$name]=$seeds dict[$name]=$dictionary maxlen[$name]=$max
done <"$manifest"
count=${#harnesses[@]}
jobs=${jobs:-$count}
((jobs >= 1)) || { echo "fuzz: JOBS must be at least 1" >&2; exit 2; }

# Everything temporary stays under OUT, libFuzzer's own temporary files included.
work=$out/work
rm -rf "$work"
mkdir -p "$work/pids" "$work/tmp" "$out/logs" fuzz/crashes
export TMPDIR=$work/tmp

interrupted=0
on_interrupt() {
  interrupted=1
  touch "$work/stop"
  for file in "$work"/pids/*; do
    [[ -e $file ]] && kill -INT "$(cat "$file")" 2>/dev/null
  done
}
trap on_interrupt INT TERM

# Processors to pin the jobs to, the last first (the first tends to take the interrupts), from
# those this process may use. A tour thread then starts and ends on its harness's processor,
# which costs half as much as moving between processors.
cpus=()
for range in $(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status | tr ',' ' '); do
  if [[ $range == *-* ]]; then
    for ((c = ${range%-*}; c <= ${range#*-}; c++)); do cpus+=("$c"); done
  else
    cpus+=("$range")
  fi
done

# One job: fuzzes `harness` until `deadline` (epoch seconds), in runs of at most 15 minutes (the
# address sanitizer keeps some 200 bytes for every thread that ever ran, and the driver harness
# starts millions of tour threads), starting afresh after a crash with the time that is left.
# Every run leaves its log in OUT/logs.
run_job() {
  local harness=$1 job=$2 cpu=$3 deadline=$4
  local run=0 left rc pin=()
  command -v taskset >/dev/null && pin=(taskset -c "$cpu")
  while [[ ! -e $work/stop ]]; do
    left=$((deadline - $(date +%s)))
    ((left >= 5)) || break
    ((left <= 900)) || left=900
    local log=$out/logs/$harness-$job-$run.log
    (cd "$out/logs" && exec "${pin[@]}" "${exe[$harness]}" -max_total_time="$left" \
      -timeout=10 -rss_limit_mb=2048 -max_len="${maxlen[$harness]}" -dict="${dict[$harness]}" \
      -entropic_scale_per_exec_time=1 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$harness/" "$work/corpus/$harness") >"$log" 2>&1 &
    echo $! >"$work/pids/$harness-$job"
    wait $!
    rc=$?
    rm -f "$work/pids/$harness-$job"
    # 72: interrupted; 0: the run's time is up; anything else left an artifact. The job goes on
    # while time is left.
    ((rc == 72)) && break
    run=$((run + 1))
  done
}

seconds=$((minutes * 60))
declare -A jobs_of
if ((jobs >= count)); then
  rounds=1
  for ((i = 0; i < count; i++)); do jobs_of[${harnesses[i]}]=$((jobs / count + (i < jobs % count ? 1 : 0))); done
else
  # Fewer jobs than harnesses: rounds of JOBS harnesses with one job each, sharing the time.
  rounds=$(((count + jobs - 1) / jobs))
  for h in "${harnesses[@]}"; do jobs_of[$h]=1; done
fi
round_seconds=$((seconds / rounds))

for h in "${harnesses[@]}"; do
  mkdir -p "$work/corpus/$h" "$work/artifacts/$h" "$out/$h"
  cp "${corpus[$h]}"/* "$work/corpus/$h"/
  cp "$out/$h"/* "$work/corpus/$h"/ 2>/dev/null
done

echo "== fuzzing ${harnesses[*]} for $minutes min with $jobs job(s); logs in $out/logs"
slot=0
per_round=$((rounds == 1 ? count : jobs))
for ((round = 0; round < rounds; round++)); do
  deadline=$(($(date +%s) + round_seconds))
  pids=()
  for ((i = round * per_round; i < count && i < (round + 1) * per_round; i++)); do
    h=${harnesses[i]}
    for ((j = 0; j < ${jobs_of[$h]}; j++)); do
      run_job "$h" "$j" "${cpus[${#cpus[@]} - 1 - slot % ${#cpus[@]}]}" "$deadline" &
      pids+=($!)
      slot=$((slot + 1))
    done
  done
  # A trapped signal ends `wait` early: wait again until every job is done.
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do wait "$pid"; done
  done
  [[ -e $work/stop ]] && break
done
trap - INT TERM

# Coverage (edges) of a corpus, as the harness reports it after running every input once.
coverage() {
  (cd "$work" && "${exe[$1]}" -runs=0 -max_len="${maxlen[$1]}" "$2" 2>&1) |
    sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -n 1
}

# What failed: the first line that says so, and the module's innermost function on the stack.
failure_of() {
  local what frame
  what=$(grep -m 1 -E '^[a-z_]+_fuzzer: |ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$1" |
    sed -E 's/^==[0-9]+==//; s/ on address 0x[0-9a-f]+.*//; s/ \(pid [0-9]+\)//')
  frame=$(grep -m 1 -E "#[0-9]+ 0x[0-9a-f]+ in .* $root/(driver|platform|module)/" "$1" |
    sed -E 's/.* in (.*) \/.*/\1/')
  echo "$what${frame:+ (in $frame)}"
}

echo "== merging new corpus entries, reproducing crashes"
crashes_total=0
rows=()
for h in "${harnesses[@]}"; do
  # New entries: what adds coverage to the committed corpus and the entries kept before.
  merged=$work/merged/$h
  mkdir -p "$merged"
  cp "${corpus[$h]}"/* "$merged"/
  cp "$out/$h"/* "$merged"/ 2>/dev/null
  (cd "$work" && "${exe[$h]}" -merge=1 -merge_control_file="$work/$h.merge" -max_len="${maxlen[$h]}" \
    "$merged" "$work/corpus/$h") >"$out/logs/$h-merge.log" 2>&1
  new=0
  for file in "$merged"/*; do
    name=$(basename "$file")
    if [[ ! -e ${corpus[$h]}/$name && ! -e $out/$h/$name ]]; then
      cp "$file" "$out/$h/"
      new=$((new + 1))
    fi
  done
  cov_committed=$(coverage "$h" "${corpus[$h]}")
  cov_after=$(coverage "$h" "$merged")

  # Crashes: each artifact replayed on its own, minimised, and kept once per failure.
  crashes=0
  declare -A seen=()
  for artifact in "$work/artifacts/$h"/{crash,leak,timeout,oom}-*; do
    [[ -e $artifact ]] || continue
    replay=$work/replay.log
    (cd "$work" && timeout 120 "${exe[$h]}" -timeout=10 -rss_limit_mb=2048 "$artifact") >"$replay" 2>&1
    reproduced=$?
    what=$(failure_of "$replay")
    [[ -n $what ]] || what=$(failure_of "$(grep -l "$(basename "$artifact")" "$out/logs/$h"-*.log | head -n 1)")
    [[ -n ${seen[$what]:-} ]] && continue
    seen[$what]=1
    crashes=$((crashes + 1))
    kept=fuzz/crashes/$h-$(sha1sum "$artifact" | cut -c1-12)
    if ((reproduced != 0)) && [[ $(basename "$artifact") != timeout-* ]]; then
      (cd "$work" && timeout 300 "${exe[$h]}" -minimize_crash=1 -max_total_time=60 -timeout=10 \
        -exact_artifact_path="$root/$kept" "$artifact") >"$work/minimize.log" 2>&1
    fi
    [[ -s $kept ]] || cp "$artifact" "$kept"
    {
      echo "harness: $h"
      echo "failure: ${what:-unknown}"
      if ((reproduced != 0)); then
        echo "replay (from the top of the repository, after cmake --build --preset fuzz):"
      else
        echo "did not fail when replayed alone; the campaign's run failed with it. Replay:"
      fi
      echo "  build/fuzz/fuzz/$h $kept"
      echo
      echo "report of the replay:"
      sed -n '/ERROR\|_fuzzer: \|runtime error/,$p' "$replay" | head -n 40
    } >"$kept.txt"
  done
  unset seen
  crashes_total=$((crashes_total + crashes))

  # Executions and executions per second of every run, from the final statistics in its log
  # (printed also when a run ends in a crash or is interrupted).
  read -r executions rate < <(cat "$out/logs/$h"-[0-9]*-[0-9]*.log 2>/dev/null | awk '
    /^stat::number_of_executed_units:/ {units = $2; e += units}
    /^stat::average_exec_per_sec:/ {if ($2 > 0) busy += units / $2}
    END {printf "%d %d\n", e, (busy > 0 ? e / busy : 0)}')
  rows+=("$h ${jobs_of[$h]} ${executions:-0} ${rate:-0} $cov_committed $cov_after $new $crashes")
done

rm -rf "$work"
echo
printf '%-16s %4s %13s %11s %17s %11s %7s\n' harness jobs executions "exec/s/job" "coverage (edges)" "new entries" crashes
for row in "${rows[@]}"; do
  read -r h j e r c0 c1 n c <<<"$row"
  printf '%-16s %4s %13s %11s %17s %11s %7s\n' "$h" "$j" "$e" "$r" "$c0 -> $c1" "$n" "$c"
done
((crashes_total > 0)) && echo "crashes kept in fuzz/crashes/ (see the .txt beside each)"
((interrupted)) && exit 130
((crashes_total == 0))
