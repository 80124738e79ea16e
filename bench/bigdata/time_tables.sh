#!/usr/bin/env bash
# Reading a large study with names on one core: a trait table of 5000
# species with 10 traits and a community table of 2000 sites by those
# species (10^7 cells of raw counts, make_tables.cpp), read as a batch run
# reads them by default (read_tables.cpp: counts made relative, uniform
# prior), REPEATS times on one core (taskset). Prints each run's figures,
# the median time and the largest peak memory, against the target: under
# 10 s. The data (about 28 MB) go to a temporary folder that is removed at
# the end.
#
# usage: [BUILD_DIR=build/bench-tables] [CORE=0] bench/bigdata/time_tables.sh [REPEATS]
# (default: 3 repeats)
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=${BUILD_DIR:-build/bench-tables}
core=${CORE:-0}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target make_tables read_tables >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bigdata/make_tables" "$work"
echo "reading 5000 species x 10 traits, 2000 sites ($(du -m "$work/community.csv" | cut -f1) MB of" \
  "community table) on core $core of $(nproc) ($(uname -m)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
times=()
peak=0
for ((i = 1; i <= repeats; i++)); do
  taskset -c "$core" "$build/bench/bigdata/read_tables" "$work" >"$work/out"
  sed 's/^/  /' "$work/out"
  times+=("$(sed -n 's/.*total \([0-9.]*\) s$/\1/p' "$work/out")")
  p=$(sed -n 's/^peak resident memory \([0-9.]*\) MB.*/\1/p' "$work/out")
  peak=$(awk -v a="$peak" -v b="$p" 'BEGIN {print (b > a) ? b : a}')
done
median=$(printf '%s\n' "${times[@]}" | sort -n |
  awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
awk -v t="$median" -v p="$peak" -v n="$repeats" 'BEGIN {
  printf "median of %d: %.2f s (target under 10 s: %s); largest peak %.2f MB\n", n, t,
    (t < 10) ? "met" : "MISSED", p
}'
