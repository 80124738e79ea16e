#!/usr/bin/env bash
# The exact solver on one core (taskset): first its time per fit against
# the multiply-adds of its steps on generated studies of (S, n) = (82, 5),
# (200, 8), (1000, 30) and (5000, 30) (exact_floor_bench.cpp), then against
# the iterative scaling at 1e-8 on every quadrat of the end-to-end study
# (make_workload, 80 x 8, 75 quadrats) and of a generated study of 1000
# species with 30 traits (exact_fit_bench.cpp), with the time, passes and
# constraint errors of both; last, where Debian's NumPy is installed, the
# first studies against a plain Newton in NumPy on one thread of OpenBLAS
# (numpy_newton.py).
#
# usage: [BUILD_DIR=build/bench-exact] [CORE=0] bench/maxent/time_exact.sh [REPEATS]
# (REPEATS of each exact fit, the shortest kept; default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-20}
build=${BUILD_DIR:-build/bench-exact}
core=${CORE:-0}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target make_workload exact_fit_bench exact_floor_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/end_to_end/make_workload" "$work" 1
echo "on core $core of $(nproc) ($(uname -m)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
taskset -c "$core" "$build/bench/maxent/exact_floor_bench" "$repeats"
taskset -c "$core" "$build/bench/maxent/exact_fit_bench" "$work" "$repeats"
if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  taskset -c "$core" /usr/bin/python3 bench/maxent/numpy_newton.py \
    "$build/bench/maxent/exact_floor_bench" "$repeats" | sed -n '/^NumPy/,$p'
fi
