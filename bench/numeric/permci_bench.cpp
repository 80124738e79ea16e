#include <benchmark/benchmark.h>

#include <cstdint>

#include "numeric/permci.h"

namespace {

// The confidence limits shown once per run, for a typical and a large
// number of permutation runs: about N evaluations of betai.
void BM_Permci(benchmark::State& state) {
  const auto n_runs = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    numeric::PermciResult ci = numeric::permci(n_runs);
    benchmark::DoNotOptimize(ci);
  }
  state.SetItemsProcessed(state.iterations() * n_runs);
}
BENCHMARK(BM_Permci)->Arg(999)->Arg(9999)->Unit(benchmark::kMillisecond);

}  // namespace
