#!/usr/bin/env python3
"""Level of `maxtrait test` on a generated multi-site study.

Generates one study (species, sites, a conditioning trait "height" that
drives abundance) plus many tested columns that carry no effect of their
own, tests each column given height, and reports how often the test
rejects: for an exact test the p-values are uniform and the share at or
below a level is that level, up to binomial scatter.

Two cases:
  noise       columns drawn independently of everything (exchangeable:
              a permutation test of them should hold its level);
  correlated  columns correlated with height but without an effect of
              their own (not exchangeable given height: no permutation
              test is exact here; reported as measured).

Python 3 standard library only. Not part of the test suite.
"""

import argparse
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from fractions import Fraction

MAX_TRAITS_PER_TABLE = 30
LEVELS = (Fraction(1, 100), Fraction(5, 100), Fraction(10, 100))
RANGE_LEVEL = Fraction(5, 100)


# ---------------------------------------------------------------- the study

def fmt(x):
    return "%.6g" % x


def generate_study(folder, rng, species, sites, noise_columns, correlated_columns, r_target,
                   species_effect):
    """Writes community.csv and the trait tables into folder.

    Returns a description: the trait tables with the columns each holds,
    and a few numbers about the study for the report."""
    names = ["sp%02d" % (j + 1) for j in range(species)]
    site_names = ["site%02d" % (q + 1) for q in range(sites)]

    # Conditioning trait: plant height in cm, log-normal around 40 cm.
    height = [math.exp(rng.gauss(math.log(40.0), 0.5)) for _ in range(species)]
    mean_h = statistics.fmean(height)
    sd_h = statistics.pstdev(height)
    height_z = [(h - mean_h) / sd_h for h in height]

    # Abundance: exp(lambda_q * height_z) times log-normal noise, some
    # species absent from a site, at least 3 present in every site and
    # every species present somewhere. The noise has a lasting part per
    # species (how common it is wherever it grows, beyond its height: sd
    # species_effect on the log scale) and a part per site and species
    # (sd 0.6); presence depends on the species' prevalence and the site's
    # richness. Species thus differ alike from site to site, as in real data.
    lambdas = [rng.gauss(0.8, 0.6) for _ in range(sites)]
    commonness = [rng.gauss(0.0, species_effect) for _ in range(species)]
    prevalence = [rng.uniform(0.35, 1.0) for _ in range(species)]
    presence = []
    for q in range(sites):
        richness = rng.uniform(0.6, 1.0)
        row = [rng.random() < prevalence[j] * richness for j in range(species)]
        while sum(row) < 3:
            row[rng.randrange(species)] = True
        presence.append(row)
    for j in range(species):
        if not any(presence[q][j] for q in range(sites)):
            presence[rng.randrange(sites)][j] = True
    abundance = []
    for q in range(sites):
        row = []
        for j in range(species):
            if presence[q][j]:
                log_value = lambdas[q] * height_z[j] + commonness[j] + rng.gauss(0.0, 0.6)
                value = 25.0 * math.exp(log_value)
                row.append(fmt(value))
            else:
                row.append("0")
        abundance.append(row)
    with open(os.path.join(folder, "community.csv"), "w", newline="") as f:
        f.write("site," + ",".join(names) + "\n")
        for q in range(sites):
            f.write(site_names[q] + "," + ",".join(abundance[q]) + "\n")

    per_table = MAX_TRAITS_PER_TABLE - 1
    tables = []

    def write_tables(case, prefix, count, make_column):
        made = 0
        index = 0
        while made < count:
            index += 1
            k = min(per_table, count - made)
            cols = ["%s%d" % (prefix, made + i + 1) for i in range(k)]
            values = [make_column() for _ in range(k)]
            path = os.path.join(folder, "traits_%s_%02d.csv" % (case, index))
            with open(path, "w", newline="") as f:
                f.write("species,height," + ",".join(cols) + "\n")
                for j in range(species):
                    cells = [names[j], fmt(height[j])] + [fmt(values[i][j]) for i in range(k)]
                    f.write(",".join(cells) + "\n")
            tables.append({"case": case, "path": path, "columns": cols, "values": values})
            made += k

    # Noise: independent of everything.
    write_tables("noise", "noise", noise_columns,
                 lambda: [rng.gauss(10.0, 2.0) for _ in range(species)])
    # Correlated with height (population correlation r_target), no own effect.
    write_tables("correlated", "corr", correlated_columns,
                 lambda: [10.0 + 2.0 * (r_target * z + math.sqrt(1.0 - r_target ** 2)
                                        * rng.gauss(0.0, 1.0)) for z in height_z])

    present_per_site = [sum(row) for row in presence]
    correlations = [pearson(height, v) for t in tables if t["case"] == "correlated"
                    for v in t["values"]]
    return {
        "tables": tables,
        "species": species,
        "sites": sites,
        "present_min": min(present_per_site),
        "present_median": statistics.median(present_per_site),
        "present_max": max(present_per_site),
        "lambda_mean": statistics.fmean(lambdas),
        "lambda_sd": statistics.pstdev(lambdas),
        "correlation_mean": statistics.fmean(correlations) if correlations else None,
        "correlation_sd": statistics.pstdev(correlations) if correlations else None,
    }


def pearson(x, y):
    mx, my = statistics.fmean(x), statistics.fmean(y)
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, y))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in y)
    return sxy / math.sqrt(sxx * syy)


# ---------------------------------------------------------------- statistics

def ks_uniform(values):
    """sup_x |F_n(x) - x| of the sample against the uniform on [0, 1].

    The supremum is reached at a sample point, from the left or the right:
    with the values sorted, max over i of i/n - v_i and v_i - (i-1)/n (ties
    handled, since the largest i of a tie gives F_n there and the smallest
    the limit from the left)."""
    v = sorted(values)
    n = len(v)
    d = 0.0
    for i, x in enumerate(v, start=1):
        d = max(d, i / n - x, x - (i - 1) / n)
    return d


def binomial_range(n, p, mass=Fraction(99, 100)):
    """Central range [lo, hi] of Binomial(n, p) holding at least `mass`:
    lo the largest k with P(X < k) <= (1-mass)/2, hi the smallest k with
    P(X > k) <= (1-mass)/2. Exact, in rational arithmetic."""
    tail = (1 - mass) / 2
    p = Fraction(p)
    q = 1 - p
    pmf = [math.comb(n, k) * p ** k * q ** (n - k) for k in range(n + 1)]
    below = Fraction(0)
    lo = 0
    for k in range(n + 1):
        if below + pmf[k] > tail:
            lo = k
            break
        below += pmf[k]
    above = Fraction(0)
    hi = n
    for k in range(n, -1, -1):
        if above + pmf[k] > tail:
            hi = k
            break
        above += pmf[k]
    return lo, hi


def nominal_share(level, runs):
    """P(p <= level) for an exact permutation test with p = (b+1)/(N+1):
    floor(level (N+1)) / (N+1), a little under the level when level (N+1)
    is not whole."""
    return Fraction(math.floor(level * (runs + 1)), runs + 1)


# ---------------------------------------------------------------- running

def supports_permute(maxtrait):
    out = subprocess.run([maxtrait, "test", "--help"], capture_output=True, text=True)
    return "--permute" in out.stdout + out.stderr


def run_one(maxtrait, job, runs):
    cmd = [maxtrait, "test", "--traits", job["table"], "--community", job["community"],
           "--test", job["column"], "--solver", "exact", "--runs", str(runs),
           "--seed", str(job["seed"]), "--out", job["out"], "--overwrite",
           "--quiet", "--no-plots", "--progress", "never", "--threads", "1"]
    if job["given"]:
        cmd[6:6] = ["--given", job["given"]]
    if job["permute"]:
        cmd += ["--permute", job["permute"]]
    started = time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, text=True)
    seconds = time.monotonic() - started
    result = dict(job, seconds=seconds, returncode=proc.returncode, stderr=proc.stderr.strip())
    if proc.returncode != 0:
        return result
    with open(os.path.join(job["out"], "summary.json")) as f:
        summary = json.load(f)
    test = summary["test"]
    stats = test["statistics"]
    d_obs = summary["D"]
    b = sum(1 for s in stats if s is not None and s >= d_obs)
    own = (b + 1) / (len(stats) + 1)
    result["mismatch"] = False
    if test.get("p_value") is not None:
        result["p"] = test["p_value"]
        result["p_source"] = "summary"
        # The program's p-value and at_least must agree with its own statistics.
        # (A p-value kept in single precision is within 1e-7 of it; the grid
        # of p-values is 1/(N+1) apart.)
        result["mismatch"] = abs(test["p_value"] - own) > 1e-6 or test.get("at_least", b) != b
    else:
        result["p"] = own
        result["p_source"] = "computed"
    result["runs_done"] = len(stats)
    # p = k / (N+1): the count k compares exactly with a level.
    result["k"] = round(result["p"] * (len(stats) + 1))
    result["warnings"] = len(summary.get("warnings") or [])
    return result


def summarise(results, runs):
    n = len(results)
    row = {"columns": n}
    for level in LEVELS:
        row[level] = sum(1 for r in results
                         if r["k"] <= math.floor(level * (r["runs_done"] + 1))) / n
    row["ks"] = ks_uniform([r["k"] / (r["runs_done"] + 1) for r in results])
    lo, hi = binomial_range(n, nominal_share(RANGE_LEVEL, runs))
    row["range"] = (lo / n, hi / n)
    row["inside"] = lo / n <= row[RANGE_LEVEL] <= hi / n
    return row


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--maxtrait", default=os.path.join(root, "build", "default", "maxtrait"),
                    help="the program [default: build/default/maxtrait of this repository]")
    ap.add_argument("--columns", type=int, default=400, help="noise columns tested [400]")
    ap.add_argument("--correlated", type=int, default=100,
                    help="columns correlated with height [100]")
    ap.add_argument("--r", type=float, default=0.6, help="their correlation with height [0.6]")
    ap.add_argument("--runs", type=int, default=199, help="permutation runs per test [199]")
    ap.add_argument("--species", type=int, default=50, help="species [50]")
    ap.add_argument("--sites", type=int, default=65, help="sites [65]")
    ap.add_argument("--species-effect", type=float, default=1.0,
                    help="sd of each species' lasting log-abundance effect, beyond height; "
                         "0: sites independent given height [1.0]")
    ap.add_argument("--seed", type=int, default=20240611, help="seed of the generated study")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                    help="tests run at once, each on one thread [every core]")
    ap.add_argument("--keep", metavar="DIR",
                    help="write the study and every output into DIR and keep them")
    ap.add_argument("--no-permute-flag", action="store_true",
                    help="never pass --permute: only the binary's own scheme (detected anyway "
                         "when `maxtrait test --help` lists no --permute)")
    args = ap.parse_args()

    if not os.access(args.maxtrait, os.X_OK):
        sys.exit("no executable maxtrait at %s (give --maxtrait PATH)" % args.maxtrait)
    if args.columns < 1 or args.correlated < 0 or args.runs < 1 or args.workers < 1:
        sys.exit("--columns, --runs and --workers must be positive, --correlated not negative")

    wall_start = time.monotonic()
    has_flag = supports_permute(args.maxtrait)
    if args.no_permute_flag or not has_flag:
        schemes = [None]
        why = "--no-permute-flag given" if args.no_permute_flag else "the binary lists no --permute"
        print("# only the binary's own scheme (per-quadrat before --permute existed): %s" % why)
    else:
        schemes = ["per-run", "per-quadrat"]

    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        work = os.path.abspath(args.keep)
        cleanup = None
    else:
        cleanup = tempfile.TemporaryDirectory(prefix="maxtrait-level-")
        work = cleanup.name
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)

    rng = random.Random(args.seed)
    study = generate_study(data, rng, args.species, args.sites, args.columns,
                           args.correlated, args.r, args.species_effect)
    community = os.path.join(data, "community.csv")

    jobs = []
    sanity_table = study["tables"][0]["path"]
    default_label = "binary default" if has_flag else "per-quadrat (no --permute)"
    for scheme in schemes:
        label = scheme or default_label
        # Power check: height itself, tested without conditioning traits.
        jobs.append({"case": "height (power check)", "scheme": label, "permute": scheme,
                     "table": sanity_table, "community": community, "column": "height",
                     "given": "", "seed": -2,
                     "out": os.path.join(work, "out", label.split(" ")[0], "height")})
        k = 0
        for t in study["tables"]:
            for col in t["columns"]:
                k += 1
                jobs.append({"case": t["case"], "scheme": label, "permute": scheme,
                             "table": t["path"], "community": community, "column": col,
                             "given": "height", "seed": -(1000 + k),
                             "out": os.path.join(work, "out", label.split(" ")[0], col)})

    print("# study: %d species, %d sites, %d to %d species per site (median %g), "
          "lambda_q mean %.2f sd %.2f, species effect sd %g; seed %d"
          % (study["species"], study["sites"], study["present_min"], study["present_max"],
             study["present_median"], study["lambda_mean"], study["lambda_sd"],
             args.species_effect, args.seed))
    if study["correlation_mean"] is not None:
        print("# correlated columns: sample r with height %.3f (sd %.3f over columns)"
              % (study["correlation_mean"], study["correlation_sd"]))
    print("# %d tests of %d runs each on %d workers (maxtrait --threads 1 each)"
          % (len(jobs), args.runs, args.workers))
    sys.stdout.flush()

    results = []
    lock = threading.Lock()
    step = max(1, len(jobs) // 10)

    def task(job):
        r = run_one(args.maxtrait, job, args.runs)
        with lock:
            results.append(r)
            if len(results) % step == 0 or len(results) == len(jobs):
                print("#   %d/%d tests done, %.0f s" % (len(results), len(jobs),
                                                        time.monotonic() - wall_start),
                      file=sys.stderr, flush=True)
        return r

    # Threads only wait: each test is its own maxtrait process.
    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        list(pool.map(task, jobs))

    failed = [r for r in results if r["returncode"] != 0]
    for r in failed[:5]:
        print("# FAILED %s/%s (status %d): %s" % (r["scheme"], r["column"], r["returncode"],
                                                   r["stderr"][:300]))
    ok = [r for r in results if r["returncode"] == 0]
    computed = sum(1 for r in ok if r["p_source"] == "computed")
    if computed:
        print("# p computed here as (b+1)/(N+1), b = runs with statistic >= D, for %d of %d tests "
              "(summary.json has no test.p_value)" % (computed, len(ok)))
    mismatched = [r for r in ok if r["mismatch"]]
    if mismatched:
        print("# MISMATCH: in %d tests summary.json's test.p_value or test.at_least disagrees with "
              "(b+1)/(N+1) from its own statistics and D (first: %s, %s)"
              % (len(mismatched), mismatched[0]["scheme"], mismatched[0]["column"]))
    short = [r for r in ok if r["runs_done"] != args.runs]
    if short:
        print("# %d tests did fewer runs than %d" % (len(short), args.runs))
    warned = sum(1 for r in ok if r["warnings"])
    if warned:
        print("# %d tests wrote warnings into summary.json" % warned)
    cpu = sum(r["seconds"] for r in results)
    print("# one test: median %.2f s, longest %.2f s"
          % (statistics.median(r["seconds"] for r in results), max(r["seconds"] for r in results)))

    for r in ok:
        if r["case"].startswith("height"):
            print("# power check, %s: height tested alone, p = %.4g" % (r["scheme"], r["p"]))

    print()
    print("| case | scheme | columns | p <= 0.01 | p <= 0.05 | p <= 0.10 | KS distance "
          "| 99 % range of the share at 0.05 |")
    print("|---|---|---|---|---|---|---|---|")
    for case in ("noise", "correlated"):
        for scheme in schemes:
            label = scheme or default_label
            rows = [r for r in ok if r["case"] == case and r["scheme"] == label]
            if not rows:
                continue
            s = summarise(rows, args.runs)
            print("| %s | %s | %d | %.3f | %.3f%s | %.3f | %.3f | %.3f-%.3f |"
                  % (case, label, s["columns"], s[LEVELS[0]], s[LEVELS[1]],
                     "" if s["inside"] else " (outside)", s[LEVELS[2]], s["ks"],
                     s["range"][0], s["range"][1]))
    print()
    first = schemes[0] or default_label
    n_noise = sum(1 for r in ok if r["case"] == "noise" and r["scheme"] == first)
    if n_noise:
        print("# KS: with p on the grid k/(N+1) an exact test still shows about 1/(N+1) = %.4f; "
              "the asymptotic 1 %% critical value for %d columns is %.3f (1.628/sqrt(n))"
              % (1.0 / (args.runs + 1), n_noise, 1.628 / math.sqrt(n_noise)))
    wall = time.monotonic() - wall_start
    print("# wall time %.1f s (%.1f min) on %d workers; %.0f s of tests in all"
          % (wall, wall / 60.0, args.workers, cpu))
    if args.keep:
        with open(os.path.join(work, "pvalues.csv"), "w") as f:
            f.write("case,scheme,column,seed,p,p_source,runs_done,seconds\n")
            for r in sorted(ok, key=lambda r: (r["scheme"], r["case"], r["column"])):
                f.write("%s,%s,%s,%d,%.17g,%s,%d,%.3f\n" % (r["case"], r["scheme"], r["column"],
                                                            r["seed"], r["p"], r["p_source"],
                                                            r["runs_done"], r["seconds"]))
        print("# study, outputs and pvalues.csv kept in %s" % work)
    if cleanup is not None:
        cleanup.cleanup()
    return 1 if failed or mismatched else 0


if __name__ == "__main__":
    sys.exit(main())
