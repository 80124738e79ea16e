// Time of one itscale pass, plain form against the kernels, for S states and
// n constraints. Run with --benchmark_repetitions=10 and compare the minima.
//
// Measured on an AMD EPYC (Zen 1, family 23 model 1) KVM guest, clock 2.0 to
// 2.5 GHz as measured by measure_cycle_ns below; GCC 12.2, -O3 -DNDEBUG
// -ffp-contract=off, baseline x86-64 build; one core (taskset); the fastest
// of 10 repetitions of 500 passes. ns per pass, and the AVX2 kernel's cycles
// per pass against pass_bound_cycles:
//
//      S   n    plain  baseline   avx2  plain/avx2  avx2 cycles  bound  ratio
//     50   2     1474       633    496        2.97         1218    305   3.99
//     50   8     2366       832    655        3.62         1602    361   4.44
//     50  30     6088      1734   1412        4.31         3412    968   3.52
//    200   2     5133      1929   1580        3.25         3809   1205   3.16
//    200   8     9530      2469   2064        4.62         4848   1381   3.51
//    200  30    21171      4742   4007        5.28         9436   3638   2.59
//   1000   2    25571      8786   7735        3.31        18302   6005   3.05
//   1000   8    40918     12305   9992        4.10        23356   6821   3.42
//   1000  30   100593     23018  17846        5.64        43242  17878   2.42
//
// Zen 1 executes every 256-bit operation as two 128-bit halves, so AVX2 gains
// little over SSE2 there, and the exponential alone takes about 9.4 cycles
// per state: more than the whole per-state share of the bound at small n.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "maxent/itscale.h"
#include "maxent/plain_itscale.h"
#include "support/fit_problem.h"

namespace {

// Passes per call: enough that the work done once per call (copying the
// constraint table, about 3 passes' time at S = 1000, n = 30, and the
// entropy) stays below 1% of the time.
constexpr std::int32_t kPasses = 500;

enum Form : int { kPlain, kBaseline, kAvx2 };

// The processor clock, measured next to each timing: a chain of dependent
// integer additions takes exactly one cycle per addition. The shortest of
// many short bursts is kept, so that a burst the system interrupted does not
// count. Returns ns per cycle.
double measure_cycle_ns() {
  constexpr int kAdds = 10'000;
  double best = 1e9;
  std::uint64_t x = 0;
  for (int burst = 0; burst < 200; ++burst) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kAdds / 10; ++k) {
      asm volatile(
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
          : "+r"(x));
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / kAdds);
  }
  benchmark::DoNotOptimize(x);
  return best;
}

// The time one pass should take on one core, in cycles: two multiply-adds per
// state and constraint at four lanes each per cycle, or the two chains of
// sums over states, plus the per-constraint work.
double pass_bound_cycles(double S, double n) {
  return std::max(S * n / 2 + 2.8 * S, 6 * S) + 2.6 * n;
}

void BM_ItscalePass(benchmark::State& state) {
  const auto form = static_cast<Form>(state.range(0));
  const auto S = static_cast<std::int32_t>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  if (form == kAvx2 && !maxent::kernel_supported(maxent::Kernel::avx2)) {
    state.SkipWithError("processor lacks AVX2");
    return;
  }
  std::mt19937_64 gen(2024);
  const FitProblem problem = random_problem(gen, S, n);
  std::vector<double> p(static_cast<std::size_t>(S));
  maxent::ItscaleWorkspace workspace(
      S, n, form == kAvx2 ? maxent::Kernel::avx2 : maxent::Kernel::baseline);
  maxent::PlainWorkspace plain(S, n);
  const double cycle_before = measure_cycle_ns();
  for (auto _ : state) {
    // Tolerance 0 never converges, so every call runs all its passes.
    maxent::ItscaleResult result =
        form == kPlain ? maxent::plain_itscale(plain, problem.view(), S, n, problem.targets,
                                               problem.prior, p, kPasses, 0.0f)
                       : maxent::itscale(workspace, problem.view(), S, n, problem.targets,
                                         problem.prior, p, kPasses, 0.0f);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(p.data());
    if (result.passes != kPasses || !result.ok()) state.SkipWithError("fit ended early");
  }
  const double cycle_ns = (cycle_before + measure_cycle_ns()) / 2;
  const double passes = static_cast<double>(state.iterations()) * kPasses;
  state.SetItemsProcessed(static_cast<std::int64_t>(passes));
  // Seconds per pass, and cycles per pass against the bound.
  state.counters["pass"] =
      benchmark::Counter(passes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cycles"] = benchmark::Counter(
      passes * cycle_ns * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["of_bound"] =
      benchmark::Counter(passes * cycle_ns * 1e-9 * pass_bound_cycles(S, n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["GHz"] = 1.0 / cycle_ns;
}

void pass_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "S", "n"});
  for (int form : {kPlain, kBaseline, kAvx2}) {
    for (int S : {50, 200, 1000}) {
      for (int n : {2, 8, 30}) b->Args({form, S, n});
    }
  }
}
// Interrupted repetitions only ever take longer: compare the fastest.
BENCHMARK(BM_ItscalePass)
    ->Apply(pass_arguments)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace
