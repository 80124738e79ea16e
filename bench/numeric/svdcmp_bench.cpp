#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/matrix.h"
#include "numeric/svd.h"

namespace {

// The program's one decomposition per run: a design table of S states by an
// intercept column and T traits, here filled from a fixed seed.
void BM_Svdcmp(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  std::mt19937 gen(1234);
  std::vector<float> design(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < design.size(); ++i) {
    design[i] = i < static_cast<std::size_t>(m)
                    ? 1.0f
                    : static_cast<float>(static_cast<double>(gen() >> 8) * 0x1p-23 - 1.0);
  }
  std::vector<float> a(design.size());
  std::vector<float> w(static_cast<std::size_t>(n));
  std::vector<float> v(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (auto _ : state) {
    a = design;  // about 1% of the time at 1000 x 31
    benchmark::DoNotOptimize(numeric::svdcmp({a.data(), m, n, m}, w, {v.data(), n, n, n}));
    benchmark::DoNotOptimize(w.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Svdcmp)->Args({1000, 31})->Unit(benchmark::kMillisecond);

}  // namespace
