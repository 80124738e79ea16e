#include "analysis/permutation_test.h"

#include <array>
#include <span>

#include "analysis/quadrat_fit.h"
#include "numeric/random.h"
#include "textio/console.h"
#include "textio/dialogue.h"
#include "textio/free_write.h"
#include "textio/mathfn.h"

namespace analysis {

float permutation_test(const FitInput& in, const Model& model, const ObservedFit& observed,
                       std::int32_t n_runs, numeric::RandomStream& stream,
                       textio::Console& console) {
  console.pause("Press ENTER to continue");
  textio::blanklines(console, 20);
  textio::write_free(console, {"Starting permutation runs.  Be patient..."});

  const std::int32_t S = in.S;
  const std::int32_t n = model.C + model.G;
  const auto states = static_cast<std::size_t>(S);
  std::array<float, input::kTraitTableSize> permuted{};
  MatrixView<float> table{permuted.data(), S, n, cap::kMaxStates};
  MatrixView<const float> traits = model.trait_view(S, n);
  // The conditioning columns never move: copy them once.
  for (std::int32_t k = 0; k < model.C; ++k) {
    for (std::int32_t i = 0; i < S; ++i) table(i, k) = traits(i, k);
  }
  std::array<std::int32_t, cap::kMaxStates> perm{};
  std::array<double, cap::kMaxStates> full{};
  QuadratFitter fitter(in.tolerance, in.iteration_cap);

  float exceed = 0.0F;
  std::int32_t seed = -1;
  textio::write_free(console, {"Permutation run #"});
  for (std::int32_t r = 1; r <= n_runs; ++r) {
    if (r % 10 == 0) textio::write_free(console, {r});
    float statistic = 0.0F;
    for (std::int32_t q = 0; q < in.Q; ++q) {
      stream.permdraw(seed, std::span<std::int32_t>(perm.data(), states));
      // Each state takes the whole significance profile of state perm(i).
      for (std::int32_t k = model.C; k < n; ++k) {
        for (std::int32_t i = 0; i < S; ++i) table(i, k) = traits(perm[i] - 1, k);
      }
      const std::size_t first = static_cast<std::size_t>(q) * states;
      std::span<const float> ra(in.abundance.abundance.data() + first, states);
      std::span<const double> prior(in.abundance.prior.data() + first, states);
      fitter.fit(table, ra, prior, std::span<double>(full.data(), states), console);
      for (std::size_t i = 0; i < states; ++i) {
        statistic = static_cast<float>(
            statistic + ra[i] * textio::ln(full[i] / observed.reference[first + i]));
      }
    }
    // Strictly greater: a run equal to the observed statistic does not count.
    if (statistic > observed.D) exceed = exceed + 1.0F;
  }
  return static_cast<float>(static_cast<double>(exceed) / n_runs);
}

}  // namespace analysis
