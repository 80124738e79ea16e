#!/usr/bin/env bash
# End-to-end timing of maxtrait on a generated study the size of a real one
# (80 species, 8 traits, 75 quadrats, tolerance 1e-8; make_workload.cpp):
# the whole run with a permutation test of RUNS runs on 1 thread and on all
# cores, each the median of REPEATS runs, and the same run with the fits in
# the plain scalar form (solver_run plain: the plain_scaling solver), timed
# on 20 runs and scaled by the number of fits. Checks that every run gives the
# same bytes.
#
# usage: [BASE_RUNS=20] [BUILD_DIR=build/bench-e2e] bench/end_to_end/time_runs.sh [RUNS [REPEATS]]
# (defaults: 200 runs, 3 repeats)
# Needs GNU time (/usr/bin/time, Debian package "time"). The 1-thread runs
# take most of the time: 6 minutes each for 200 runs on a 2 GHz AMD EPYC
# (Zen 1), where the whole script takes half an hour; the figures measured
# there are in the README (Performance).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-200}
repeats=${2:-3}
base_runs=${BASE_RUNS:-20}
build=${BUILD_DIR:-build/bench-e2e}
if [ ! -x /usr/bin/time ]; then
  echo "time_runs.sh needs GNU time: apt-get install time" >&2
  exit 1
fi
scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMAXTRAIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target maxtrait make_workload solver_run >/dev/null
shipped=("$PWD/$build/maxtrait")
plain=("$PWD/$build/bench/end_to_end/solver_run" plain)
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/end_to_end/make_workload" "$work/study" "$runs"
"$build/bench/end_to_end/make_workload" "$work/base" "$base_runs"

# run_once STUDY THREADS NAME COMMAND...: one run in a copy of the study; its
# console and results file are kept as NAME.console and NAME.results, and
# "seconds peak-kilobytes" is printed.
run_once() {
  local dir="$work/run" study=$1 threads=$2 name=$3
  shift 3
  rm -rf "$dir"
  cp -r "$study" "$dir"
  (cd "$dir" && MAXTRAIT_THREADS=$threads /usr/bin/time -f '%e %M' -o "$work/time" "$@" \
    < answers.txt > console.txt)
  cp "$dir/console.txt" "$work/$name.console"
  cp "$dir/results.txt" "$work/$name.results"
  cat "$work/time"
}
same_output() {
  cmp -s "$work/$1.console" "$work/$2.console" && cmp -s "$work/$1.results" "$work/$2.results"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

peak=0
# time_series STUDY THREADS NAME COMMAND...: REPEATS runs; prints their
# times and leaves the median in $median_s.
time_series() {
  local times=() t kb study=$1 threads=$2 name=$3
  shift 3
  for ((i = 1; i <= repeats; i++)); do
    read -r t kb < <(run_once "$study" "$threads" "$name.$i" "$@")
    times+=("$t")
    ((kb > peak)) && peak=$kb
    if ! same_output "$name.1" "$name.$i"; then echo "output differs between runs" >&2; exit 1; fi
  done
  median_s=$(printf '%s\n' "${times[@]}" | median)
  echo "  $name: ${times[*]} s; median $median_s s"
}

echo "maxtrait end to end: $runs permutation runs, $cores cores ($(uname -m)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
time_series "$work/study" "$cores" all-threads "${shipped[@]}"
t_all=$median_s
time_series "$work/study" 1 one-thread "${shipped[@]}"
t_one=$median_s
same_output all-threads.1 one-thread.1 || { echo "1 thread and $cores differ" >&2; exit 1; }
time_series "$work/base" 1 plain-base "${plain[@]}"
t_plain_base=$median_s
run_once "$work/base" "$cores" shipped-base "${shipped[@]}" >/dev/null
same_output plain-base.1 shipped-base || { echo "plain fit gives other bytes" >&2; exit 1; }

# Every quadrat is fitted twice in the observed fit and once per run.
awk -v all="$t_all" -v one="$t_one" -v pb="$t_plain_base" -v n="$runs" -v nb="$base_runs" \
  -v cores="$cores" -v peak="$peak" 'BEGIN {
  plain = pb * (n + 2) / (nb + 2)
  printf "1 thread: %.1f s   %d threads: %.1f s   speed-up %.2f = %.2f x cores\n",
    one, cores, all, one / all, one / all / cores
  printf "plain scalar fit, 1 thread: %.1f s on %d runs, %.1f s scaled to %d runs\n",
    pb, nb, plain, n
  printf "per core against the plain fit: %.2f on %d threads, %.2f on 1 thread\n",
    plain / (all * cores), cores, plain / one
  printf "peak memory: %.1f MB\n", peak / 1024
}'
