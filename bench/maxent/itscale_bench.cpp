// Time of one itscale pass, plain form against the kernels, for S states and
// n constraints. Run with --benchmark_repetitions=10 and compare the minima.
//
// Measured on a 2.0 GHz AMD EPYC (Zen 1, KVM guest; the clock measured by
// BM_ClockCycle), GCC 12.2 -O3, baseline x86-64 build, one core, median of
// 5 repetitions, ns per pass:
//
//   S     n   plain    baseline   avx2   plain/avx2
//   (filled in from the latest run)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "maxent/itscale.h"
#include "support/fit_problem.h"
#include "support/itscale_reference.h"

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
  maxent::ItscaleWorkspace workspace(form == kAvx2 ? maxent::Kernel::avx2
                                                   : maxent::Kernel::baseline);
  const double cycle_before = measure_cycle_ns();
  for (auto _ : state) {
    // Tolerance 0 never converges, so every call runs all its passes.
    maxent::ItscaleResult result =
        form == kPlain ? reference::itscale(problem.view(), S, n, problem.targets, problem.prior, p,
                                            kPasses, 0.0f)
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
