// The exact solver's time per fit against the operation count of its
// steps, on generated studies (generated_study.h) of (S, n) = (82, 5),
// (200, 8), (1000, 30) and (5000, 30): every quadrat fitted REPEATS times
// (default 20) on the calling thread, each fit's shortest time kept.
//
// The count of a fit is S n (n + 1) / 2 multiply-adds for each Hessian plus
// S n for each gradient and for each point of the line searches. Printed per
// size: the median time per fit, the median count, the time per counted
// multiply-add, and the ratio of the time to the floor: the count at the
// rate of independent scalar double multiply-adds measured here first. A
// digest of the bits of every fitted probability closes each line: builds
// and processors that fit alike print the same.
//
// With DIR, each study is also written there for numpy_newton.py, as raw
// little-endian arrays: S-n.columns (float, S x n by columns), S-n.ra
// (float, S per quadrat) and S-n.prior (double, S per quadrat).
//
// usage: exact_floor_bench [REPEATS [DIR]]   (time_exact.sh runs it on one core)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "generated_study.h"
#include "maxent/newton_solver.h"
#include "maxent/solver.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Seconds per scalar double multiply-add at full throughput: eight
// independent chains, kept scalar, the best of several runs.
[[gnu::optimize("no-tree-vectorize")]] double seconds_per_multiply_add() {
  constexpr int kChains = 8;
  constexpr std::int64_t kRounds = 2'000'000;
  volatile double seed = 0.999999;
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    double acc[kChains];
    for (int c = 0; c < kChains; ++c) acc[c] = static_cast<double>(c);
    const double a = seed;
    const double b = 1e-9 * seed;
    const Clock::time_point start = Clock::now();
    for (std::int64_t r = 0; r < kRounds; ++r) {
      for (int c = 0; c < kChains; ++c) acc[c] = acc[c] * a + b;
    }
    const double elapsed = seconds_since(start);
    double sink = 0.0;
    for (double x : acc) sink += x;
    seed = sink > 0.0 ? 0.999999 : 0.999998;
    best = std::min(best, elapsed / static_cast<double>(kRounds * kChains));
  }
  return best;
}

struct Size {
  std::int32_t S;
  std::int32_t n;
  std::int32_t Q;
};

template <class T>
void write_array(const std::string& name, const std::vector<T>& values) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr ||
      std::fwrite(values.data(), sizeof(T), values.size(), file) != values.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "exact_floor_bench: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

void run(const Size& size, int repeats, double per_multiply_add, const char* dir) {
  const bench::Study study = bench::make_generated_study(size.S, size.n, size.Q, 20240612);
  if (dir != nullptr) {
    const std::string stem =
        std::string(dir) + "/" + std::to_string(size.S) + "-" + std::to_string(size.n);
    write_array(stem + ".columns", study.columns);
    write_array(stem + ".ra", study.ra);
    write_array(stem + ".prior", study.prior);
  }
  const maxent::SolverSettings settings{maxent::SolverKind::exact, 0.0F, 0, study.S, study.n};
  maxent::NewtonSolver solver(settings);
  const MatrixView<const float> table{study.columns.data(), study.S, study.n, study.S};
  const auto S = static_cast<std::size_t>(study.S);
  std::vector<double> p(S);
  std::vector<double> times, counts;
  std::int32_t converged = 0;
  std::int32_t edge_tested = 0;
  std::uint64_t digest = 14695981039346656037u;  // FNV-1a over the probabilities' bits
  for (std::int32_t q = 0; q < study.Q; ++q) {
    const std::size_t first = static_cast<std::size_t>(q) * S;
    const std::span<const float> ra(study.ra.data() + first, S);
    const std::span<const double> prior(study.prior.data() + first, S);
    double best = 1e300;
    maxent::FitOutcome outcome;
    for (int r = 0; r < repeats; ++r) {
      const Clock::time_point start = Clock::now();
      outcome = solver.fit(table, ra, prior, p);
      best = std::min(best, seconds_since(start));
    }
    if (!outcome.ok()) {
      std::fprintf(stderr, "quadrat %d: the fit failed\n", q + 1);
      std::exit(1);
    }
    if (!outcome.cap_reached()) ++converged;
    const maxent::NewtonTrace& trace = solver.trace();
    if (trace.edge_tested) ++edge_tested;
    const double Sd = study.S;
    const double nd = study.n;
    counts.push_back(trace.iterations * (Sd * nd * (nd + 1.0) / 2.0 + Sd * nd) +
                     trace.trials * Sd * nd);
    times.push_back(best);
    for (double x : p) digest = (digest ^ std::bit_cast<std::uint64_t>(x)) * 1099511628211u;
  }
  const double time = median(times);
  const double count = median(counts);
  std::printf(
      "  S %5d  n %2d  %3d fits (%3d converged, %3d tested for the edge) | per fit %10.2f us | "
      "multiply-adds %11.0f | "
      "%6.3f ns each | %5.1f x the floor | bits %016llx\n",
      size.S, size.n, size.Q, converged, edge_tested, time * 1e6, count, time / count * 1e9,
      time / (count * per_multiply_add), static_cast<unsigned long long>(digest));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: exact_floor_bench [REPEATS [DIR]]\n");
    return 2;
  }
  const int repeats = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 20;
  const char* dir = argc == 3 ? argv[2] : nullptr;
  const double per_multiply_add = seconds_per_multiply_add();
  std::printf("exact fits against their multiply-adds (floor: %.3f ns per scalar multiply-add)\n",
              per_multiply_add * 1e9);
  const Size sizes[] = {{82, 5, 75}, {200, 8, 40}, {1000, 30, 10}, {5000, 30, 4}};
  for (const Size& size : sizes) run(size, repeats, per_multiply_add, dir);
  return 0;
}
