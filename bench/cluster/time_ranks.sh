#!/usr/bin/env bash
# The cost of sharing a test among the processes of an MPI job, on one
# machine. First the generated study of bench/end_to_end (80 species, 8
# traits, 75 quadrats; --solver exact, RUNS runs) with every core of the
# machine: as one process with all its threads, and under mpirun with 1, 2
# and 4 processes sharing the cores (threads = cores / processes); each the
# median of REPEATS runs, every output checked byte for byte against the
# single process. Then the large study of bench/bigdata (5000 states, 10
# traits, 2000 quadrats) with BIG_RUNS runs, as one process and under 2
# processes: the time per permutation run and the peak memory of each
# process (GNU time).
#
# usage: [BUILD_DIR=build/bench-cluster] [BIG_RUNS=4] bench/cluster/time_ranks.sh [RUNS [REPEATS]]
# (defaults: 4000 runs, 3 repeats). Needs GNU time (Debian package "time").
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-4000}
repeats=${2:-3}
big_runs=${BIG_RUNS:-4}
build=${BUILD_DIR:-build/bench-cluster}
if [ ! -x /usr/bin/time ]; then
  echo "time_ranks.sh needs GNU time: apt-get install time" >&2
  exit 1
fi
scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAXTRAIT_MPI=ON \
  -DMAXTRAIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target maxtrait make_workload make_bigdata >/dev/null
exe="$PWD/$build/maxtrait"
cores=$(nproc)
mpi=(mpirun --oversubscribe --allow-run-as-root --mca btl_vader_single_copy_mechanism none
     --bind-to none)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/end_to_end/make_workload" "$work/study" "$runs"
"$build/bench/bigdata/make_bigdata" "$work/big" >/dev/null
echo "$cores cores ($(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# study_run OUT RANKS THREADS: one test of the small study; prints seconds.
study_run() {
  local out=$1 ranks=$2 threads=$3
  rm -rf "$work/study/$out"
  local line=(test --traits traits.txt --trait-count 8 --abundance abund.txt
              --test 6,7,8 --given 1,2,3,4,5 --solver exact --runs "$runs" --seed -1
              --progress never --quiet --no-plots --out "$out")
  local start end
  start=$(date +%s.%N)
  if [ "$ranks" = 0 ]; then
    (cd "$work/study" && MAXTRAIT_THREADS=$threads "$exe" "${line[@]}")
  else
    (cd "$work/study" && MAXTRAIT_THREADS=$threads "${mpi[@]}" -n "$ranks" "$exe" "${line[@]}")
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

echo "small study, $runs runs, --solver exact, $cores cores in all:"
for ((i = 1; i <= repeats; i++)); do study_run one 0 "$cores"; done | median >"$work/one.t"
printf '  one process, %2d threads: %s s\n' "$cores" "$(cat "$work/one.t")"
for ranks in 1 2 4; do
  threads=$(( cores / ranks > 0 ? cores / ranks : 1 ))
  for ((i = 1; i <= repeats; i++)); do study_run "r$ranks" "$ranks" "$threads"; done |
    median >"$work/r.t"
  for f in results.txt runs.csv multipliers.csv fitted.csv diagnostics.csv; do
    cmp -s "$work/study/one/$f" "$work/study/r$ranks/$f" || { echo "  $f differs"; exit 1; }
  done
  awk -v t="$(cat "$work/r.t")" -v o="$(cat "$work/one.t")" -v r="$ranks" -v n="$threads" 'BEGIN {
    printf "  mpirun -n %d x %2d threads: %.3f s (%+.1f %% against one process), same bytes\n",
      r, n, t, 100 * (t - o) / o }'
done

echo "large study (5000 states, 10 traits, 2000 quadrats), $big_runs runs, --solver exact:"
big_line=(test --traits traits.txt --trait-count 10 --abundance abund.txt --test 6,7,8,9,10
          --given 1,2,3,4,5 --solver exact --runs "$big_runs" --progress always --quiet --no-plots)
for ranks in 0 2; do
  threads=$(( ranks == 0 ? cores : (cores / ranks > 0 ? cores / ranks : 1) ))
  rm -rf "$work/big/out"
  if [ "$ranks" = 0 ]; then
    (cd "$work/big" && MAXTRAIT_THREADS=$threads /usr/bin/time -f "rank 0 peak %M KB" \
      "$exe" "${big_line[@]}" --out out) 2>"$work/big.err"
    label="one process, $threads threads"
  else
    (cd "$work/big" && MAXTRAIT_THREADS=$threads "${mpi[@]}" -n "$ranks" sh -c \
      'exec /usr/bin/time -f "rank $OMPI_COMM_WORLD_RANK peak %M KB" "$@"' time \
      "$exe" "${big_line[@]}" --out out) 2>"$work/big.err"
    label="mpirun -n $ranks x $threads threads"
  fi
  tr '\r' '\n' <"$work/big.err" | grep -E 'permutation test .* of .* runs' | tail -1 |
    sed "s/^/  $label: /"
  grep -E 'peak' "$work/big.err" | sed 's/^/    /'
done
