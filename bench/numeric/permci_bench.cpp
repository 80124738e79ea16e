#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>

#include "numeric/permci.h"
#include "textio/console.h"
#include "textio/line_sources.h"

namespace {

// The confidence limits shown once per run, for a typical and a large
// number of permutation runs: about N evaluations of betai.
void BM_Permci(benchmark::State& state) {
  const auto n_runs = static_cast<std::int32_t>(state.range(0));
  textio::MemorySource in("", textio::SourceKind::console);
  std::ostringstream out;
  textio::Console console(in, out);
  for (auto _ : state) {
    numeric::PermLimits limits = numeric::permci(n_runs, console);
    benchmark::DoNotOptimize(limits);
  }
  state.SetItemsProcessed(state.iterations() * n_runs);
}
BENCHMARK(BM_Permci)->Arg(999)->Arg(9999)->Unit(benchmark::kMillisecond);

}  // namespace
