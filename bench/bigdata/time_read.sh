#!/usr/bin/env bash
# Reading a large study on one core: 5000 states with 10 traits in 2000
# quadrats (10^7 abundance lines, make_bigdata.cpp), read and prepared as a
# run does before its fits (read_bigdata.cpp), REPEATS times on one core
# (taskset). Prints each run's figures, the median time and the largest
# peak memory, against the targets: under 10 s, and a peak under twice the
# size of the run's tables. The data (about 280 MB) go to a temporary folder
# that is removed at the end.
#
# usage: [BUILD_DIR=build/bench-bigdata] [CORE=0] bench/bigdata/time_read.sh [REPEATS]
# (default: 3 repeats)
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=${BUILD_DIR:-build/bench-bigdata}
core=${CORE:-0}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target make_bigdata read_bigdata >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bigdata/make_bigdata" "$work"
echo "reading 5000 states x 10 traits, 2000 quadrats ($(du -m "$work/abund.txt" | cut -f1) MB of" \
  "abundance lines) on core $core of $(nproc) ($(uname -m)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
times=()
ratio=0
for ((i = 1; i <= repeats; i++)); do
  taskset -c "$core" "$build/bench/bigdata/read_bigdata" "$work" >"$work/out"
  sed 's/^/  /' "$work/out"
  times+=("$(sed -n 's/.*total \([0-9.]*\) s$/\1/p' "$work/out")")
  r=$(sed -n 's/.* = \([0-9.]*\) x the tables$/\1/p' "$work/out")
  ratio=$(awk -v a="$ratio" -v b="$r" 'BEGIN {print (b > a) ? b : a}')
done
median=$(printf '%s\n' "${times[@]}" | sort -n |
  awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
awk -v t="$median" -v r="$ratio" -v n="$repeats" 'BEGIN {
  printf "median of %d: %.2f s (target under 10 s: %s); largest peak %.3f x the tables " \
    "(target under 2: %s)\n", n, t, (t < 10) ? "met" : "MISSED", r, (r < 2) ? "met" : "MISSED"
}'
