// Time of one face search for S species and n traits, on problems shaped
// like the callers' data (tests/support/fit_problem.h: scaled traits with
// zeros, 5% of the species off the prior's support, 70% of them present),
// with the present species of three kinds of site:
//
//   0, many:  all of them: their affine hull spans the support's, so no
//             linear program is needed;
//   1, few:   the first 4 of them: at 87 x 8 their centroid lies inside the
//             hull, which one program shows; at 1000 x 30 they span a face
//             of their own (in 30 dimensions most small sets of a random
//             hull's vertices are faces), which the program must prove
//             optimal at 0;
//   2, zero:  every species of the support whose first trait is 0 (its
//             lowest): the face x_1 = 0, proper, proved optimal likewise.
//
// Measured on a shared 15-core AMD EPYC (Zen 1) KVM guest under a load of 5
// to 10, GCC 12.2, release build (-O3, -ffp-contract=off) for baseline
// x86-64, one core (taskset); the fastest of 10 repetitions, which varied by
// up to 30% from run to run:
//
//      S   n  site     us  pivots  programs  present  on face
//     87   8  many    7.8       0         0       57       84
//     87   8  few    14.2      11         1        4       84
//     87   8  zero   11.9      10         1        9        9
//   1000  30  many    890       0         0      670      944
//   1000  30  few    2216     165         1        4        4
//   1000  30  zero   1486      81         1       89       89
//
// At 1000 x 30 the Gram-Schmidt passes over the species (about 0.7 ms) and
// the pivots of the tableau, 31 rows of 1032 entries each (about 8 us a
// pivot), share the time. For comparison, an exact fit takes 0.076 ms
// (median) at 80 x 8 and 2.5 ms at 1000 x 30 (exact_fit_bench.cpp).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "maxent/face.h"
#include "support/fit_problem.h"

namespace {

enum Site : int { kMany, kFew, kZero };

void BM_Face(benchmark::State& state) {
  const auto S = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const auto site = static_cast<Site>(state.range(2));
  std::mt19937_64 gen(20240611u + static_cast<unsigned>(S * 31 + n));
  const FitProblem problem = random_problem(gen, S, n);
  std::vector<std::uint8_t> support(static_cast<std::size_t>(S)), present(support.size());
  std::int32_t count = 0;
  for (std::int32_t j = 0; j < S; ++j) {
    const std::size_t k = static_cast<std::size_t>(j);
    support[k] = problem.prior[k] > 0.0 ? 1 : 0;
    bool here = false;
    if (site == kZero) {
      here = problem.table()(j, 0) == 0.0f;
    } else {
      here = problem.ra[k] > 0.0f && (site == kMany || count < 4);
    }
    present[k] = support[k] && here ? 1 : 0;
    count += present[k];
  }
  maxent::FaceFinder finder(S, n);
  std::vector<std::uint8_t> on_face(support.size());
  maxent::FaceResult result;
  for (auto _ : state) {
    result = finder.find(problem.table(), support, present, on_face);
    benchmark::DoNotOptimize(result);
  }
  state.counters["present"] = count;
  state.counters["on_face"] = result.species;
  state.counters["proper"] = result.proper ? 1 : 0;
  state.counters["pivots"] = finder.trace().pivots;
  state.counters["programs"] = finder.trace().programs;
}

BENCHMARK(BM_Face)
    ->ArgNames({"S", "n", "site"})
    ->ArgsProduct({{87}, {8}, {kMany, kFew, kZero}})
    ->ArgsProduct({{1000}, {30}, {kMany, kFew, kZero}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
