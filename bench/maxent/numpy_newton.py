#!/usr/bin/env python3
"""The exact solver against a plain vectorised Newton in NumPy.

Runs exact_floor_bench, which times the exact solver on its generated
studies of (S, n) = (82, 5), (200, 8), (1000, 30) and (5000, 30) and writes
them out; then fits every quadrat of each study with the same Newton method
in NumPy (from lambda = 0, the Hessian the covariance under p, each step
halved until sum p (e^u - 1) < 0, stopped when every constraint is met to a
relative 1e-12), each fit timed REPEATS times and its shortest time kept.
Prints, per study, the median time per fit of both and how many times
faster the exact solver is (whose times include its edge tests, which
this Newton does not make). NumPy should be Debian's (python3-numpy, run
by /usr/bin/python3) on OpenBLAS (libopenblas0-pthread), one thread
(OPENBLAS_NUM_THREADS=1, set here), on the core the bench had (taskset).
Not a test: a comparison, skipped when NumPy is missing.

usage: /usr/bin/python3 bench/maxent/numpy_newton.py EXACT_FLOOR_BENCH [REPEATS]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
try:
    import numpy as np
except ImportError:
    print("numpy_newton.py: NumPy is not installed; no comparison")
    sys.exit(0)

TOLERANCE = 1e-12
STEPS = 200
HALVINGS = 50


def newton(C, ra, prior):
    """Steps to meet the constraints, and the probabilities at the end."""
    targets = (ra @ C) / ra.sum()
    support = prior > 0
    C = C[support]
    log_weight = np.log(prior[support])
    shifted = C - targets
    scale = np.where(targets == 0.0, 1.0, np.abs(targets))
    lam = np.zeros(C.shape[1])

    def point(lam):
        v = log_weight + C @ lam
        e = np.exp(v - v.max())
        return e / e.sum()

    p = point(lam)
    for step in range(STEPS):
        mean = p @ C
        if np.max(np.abs(mean - targets) / scale) < TOLERANCE:
            return step, p
        X = C - mean
        H = (X * p[:, None]).T @ X
        try:
            d = np.linalg.solve(H, targets - mean)
        except np.linalg.LinAlgError:
            d = np.linalg.lstsq(H, targets - mean, rcond=None)[0]
        u = shifted @ d
        length = 1.0
        for _ in range(HALVINGS + 1):
            with np.errstate(over="ignore"):  # an overflowing step is halved
                change = p @ np.expm1(length * u)
            if change < 0.0:
                break
            length *= 0.5
        lam = lam + length * d
        p = point(lam)
    return STEPS, p


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    bench = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    with tempfile.TemporaryDirectory() as folder:
        out = subprocess.run([bench, str(repeats), folder], check=True, capture_output=True,
                             text=True).stdout
        print(out, end="")
        ours = {}
        for line in out.splitlines():
            m = re.search(r"S\s+(\d+)\s+n\s+(\d+).*per fit\s+([0-9.]+) us", line)
            if m:
                ours[(int(m.group(1)), int(m.group(2)))] = float(m.group(3))
        print(f"NumPy {np.__version__}, one thread:")
        for (S, n), exact_us in ours.items():
            stem = os.path.join(folder, f"{S}-{n}")
            C = np.fromfile(stem + ".columns", dtype="<f4").astype(np.float64).reshape(n, S).T
            ra = np.fromfile(stem + ".ra", dtype="<f4").astype(np.float64).reshape(-1, S)
            prior = np.fromfile(stem + ".prior", dtype="<f8").reshape(-1, S)
            times, steps = [], []
            for q in range(ra.shape[0]):
                best = float("inf")
                for _ in range(repeats):
                    start = time.perf_counter()
                    taken, _ = newton(C, ra[q], prior[q])
                    best = min(best, time.perf_counter() - start)
                times.append(best)
                steps.append(taken)
            numpy_us = float(np.median(times)) * 1e6
            print(f"  S {S:5d}  n {n:2d} | NumPy per fit {numpy_us:10.2f} us, median "
                  f"{int(np.median(steps))} steps | exact solver {exact_us:10.2f} us | "
                  f"{numpy_us / exact_us:5.2f} x faster than NumPy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
