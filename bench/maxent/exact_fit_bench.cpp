// The exact solver against the iterative scaling at the tolerance of the
// end-to-end study (1e-8, cap 100000 passes): every quadrat of two studies
// fitted by each, on the calling thread, one solver of each kind made once
// for the largest fit.
//
//  - the generated study of bench/end_to_end (make_workload: 80 species, 8
//    traits, 75 quadrats), read from DIR and scaled as a run does, each
//    quadrat fitted with the full model's 8 columns (conditioning traits 1
//    to 5, then the tested 6 to 8);
//  - a study made here of 1000 species with 30 traits in 10 quadrats, built
//    the way make_workload builds its own (latent factors, traits printed to
//    2 decimals, abundances of a maximum-entropy model along a gradient with
//    lognormal noise, a uniform prior), its multipliers scaled by sqrt(8/30)
//    so that the abundances spread as much as on the small study.
//
// Prints, per study and solver: the time of all fits together, the median
// and the slowest fit, the passes (Newton steps for the exact fit) in all,
// median and largest, the fits flagged capped, the median and largest
// constraint error, and the largest difference of a probability between
// the two. The exact fits, being short, are timed REPEATS times (default
// 20) and each fit's shortest time kept.
//
// usage: exact_fit_bench DIR [REPEATS]   (DIR as make_workload writes it)
//
// Measured with time_exact.sh on one core of a shared 15-core AMD EPYC (Zen
// 1, KVM guest), GCC 12.2, release build for baseline x86-64, 20 repeats:
//
//                     iterative at 1e-8             exact
//   80 x 8, 75 fits   all 0.87 s                    all 0.0012 s: 730 times faster
//                     median 11.0 ms, slowest 22.4  median 0.015 ms, slowest 0.030
//                     passes median 30282, max 61735, none capped
//                                                   steps median 7, max 11, 682 points
//                     constraint error median 6.1e-5, largest 1.5e-4
//                                                   median 1.0e-15, largest 9.4e-13
//   1000 x 30, 10     all 9.0 s                     all 0.010 s: 900 times faster
//                     median 0.90 s, slowest 0.98   median 1.0 ms, slowest 1.5
//                     every fit capped at 100000 passes
//                                                   steps median 8, max 13, 186 points
//                     constraint error median 9.7e-3, largest 1.4e-2
//                                                   median 4.4e-15, largest 4.0e-13
//
// (before the exact solver's vectorised kernels, the exact fits took 0.0036
// s and 0.037 s in all.)
// The probabilities differ by at most 1.3e-4 on the small study and 1.6e-2
// on the large one: what the iterative fits leave.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "generated_study.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "maxent/newton_solver.h"
#include "maxent/solver.h"
#include "runtime/run_stop.h"
#include "textio/files.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Study;

Study read_study(const std::string& dir) {
  constexpr std::int32_t kTraits = 8;
  Study study;
  study.name = "end-to-end study (80 x 8, 75 quadrats)";
  input::TraitMatrix matrix;
  const std::string trait_name = dir + "/traits.txt";
  {
    auto file = textio::InputFile::open(trait_name);
    input::read_trait_matrix(*file, trait_name, kTraits, matrix);
  }
  input::scale_traits(matrix);
  input::AbundanceTable abundance;
  input::QuadratRegistry registry;
  const std::string abundance_name = dir + "/abund.txt";
  auto file = textio::InputFile::open(abundance_name);
  const input::AbundanceRead read = input::read_abundance(
      *file, abundance_name, matrix.S, input::kEveryLine, abundance, registry, cap::kBatchLimits);
  study.S = matrix.S;
  study.n = kTraits;
  study.Q = read.quadrats;
  study.columns = matrix.values;
  study.ra = abundance.abundance;
  study.prior = abundance.prior;
  return study;
}

Study make_large_study() { return bench::make_generated_study(1000, 30, 10, 20240612); }

// What one solver did over a study.
struct Fits {
  std::vector<double> seconds;  ///< per fit
  std::vector<double> passes;
  std::vector<double> errors;
  std::vector<double> p;  ///< the probabilities, quadrat after quadrat
  std::int32_t flagged = 0;
  std::int64_t trials = 0;  ///< exact: points of the line searches
};

Fits fit_all(const Study& study, maxent::Solver& solver, int repeats,
             const maxent::NewtonSolver* newton) {
  Fits fits;
  const MatrixView<const float> table{study.columns.data(), study.S, study.n, study.S};
  const auto S = static_cast<std::size_t>(study.S);
  fits.p.assign(S * static_cast<std::size_t>(study.Q), 0.0);
  for (std::int32_t q = 0; q < study.Q; ++q) {
    const std::size_t first = static_cast<std::size_t>(q) * S;
    const std::span<const float> ra(study.ra.data() + first, S);
    const std::span<const double> prior(study.prior.data() + first, S);
    const std::span<double> p(fits.p.data() + first, S);
    double best = 1e300;
    maxent::FitOutcome outcome;
    for (int r = 0; r < repeats; ++r) {
      const Clock::time_point start = Clock::now();
      outcome = solver.fit(table, ra, prior, p);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!outcome.ok()) {
      std::fprintf(stderr, "quadrat %d: the fit failed\n", q + 1);
      std::exit(1);
    }
    fits.seconds.push_back(best);
    fits.passes.push_back(outcome.passes());
    fits.errors.push_back(outcome.constraint_error);
    if (outcome.cap_reached()) ++fits.flagged;
    if (newton != nullptr) fits.trials += newton->trace().trials;
  }
  return fits;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

void print(const char* label, const Fits& fits) {
  std::printf(
      "  %-9s all %10.4f s  median %10.6f s  slowest %10.6f s | passes all %9.0f median %7.0f "
      "largest %7.0f | capped %2d | constraint error median %.2e largest %.2e\n",
      label, sum(fits.seconds), median(fits.seconds), largest(fits.seconds), sum(fits.passes),
      median(fits.passes), largest(fits.passes), fits.flagged, median(fits.errors),
      largest(fits.errors));
}

void compare(const Study& study, int repeats) {
  const maxent::SolverSettings iterative_settings{maxent::SolverKind::scaling, 1e-8F,
                                                  cap::kIterationCap, study.S, study.n};
  const maxent::SolverSettings exact_settings{maxent::SolverKind::exact, 0.0F, 0, study.S, study.n};
  auto iterative = maxent::make_solver(iterative_settings);
  maxent::NewtonSolver exact(exact_settings);
  std::printf("%s\n", study.name.c_str());
  const Fits slow = fit_all(study, *iterative, 1, nullptr);
  const Fits fast = fit_all(study, exact, repeats, &exact);
  print("iterative", slow);
  print("exact", fast);
  double difference = 0.0;
  for (std::size_t k = 0; k < slow.p.size(); ++k) {
    difference = std::max(difference, std::fabs(slow.p[k] - fast.p[k]));
  }
  std::printf(
      "  exact: %lld line-search points for %.0f steps; all fits %.1f times faster; largest "
      "difference of a probability %.2e\n",
      static_cast<long long>(fast.trials), sum(fast.passes), sum(slow.seconds) / sum(fast.seconds),
      difference);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: exact_fit_bench DIR [REPEATS]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 20;
  try {
    compare(read_study(argv[1]), repeats);
    compare(make_large_study(), repeats);
  } catch (const runtime::RunStop& stop) {
    std::fprintf(stderr, "exact_fit_bench: %s\n", stop.error_line().c_str());
    return 1;
  }
  return 0;
}
