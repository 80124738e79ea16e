#pragma once

// Studies for the exact solver's benchmarks: one read from make_workload's
// files, or one generated here.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/trait_matrix.h"

namespace bench {

// One study: S states by n model columns (scaled traits) and Q quadrats of
// relative abundances and priors, quadrat after quadrat.
struct Study {
  std::string name;
  std::int32_t S = 0;
  std::int32_t n = 0;
  std::int32_t Q = 0;
  std::vector<float> columns;  ///< S x n, by columns
  std::vector<float> ra;       ///< S per quadrat
  std::vector<double> prior;   ///< S per quadrat
};

// Uniform in (0, 1) and standard normal from the generator's 64 bits.
inline double uniform(std::mt19937_64& gen) {
  return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0;
}
inline double normal(std::mt19937_64& gen) {
  return std::sqrt(-2.0 * std::log(uniform(gen))) * std::cos(6.283185307179586 * uniform(gen));
}

// A study of S species with n traits in Q quadrats, built the way
// make_workload builds its own (latent factors, traits printed to 2
// decimals, abundances of a maximum-entropy model along a gradient with
// lognormal noise, a uniform prior), its multipliers scaled by sqrt(8/n) so
// that the abundances spread as much as with 8 traits.
inline Study make_generated_study(std::int32_t S, std::int32_t n, std::int32_t Q,
                                  std::uint64_t seed) {
  constexpr std::int32_t kFactors = 3;
  std::mt19937_64 gen(seed);
  input::TraitMatrix matrix;
  matrix.resize(S, n);
  std::vector<double> loading(static_cast<std::size_t>(n * kFactors));
  for (double& a : loading) a = normal(gen);
  std::vector<double> raw(static_cast<std::size_t>(S) * static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < S; ++j) {
    double factor[kFactors];
    for (double& f : factor) f = normal(gen);
    for (std::int32_t k = 0; k < n; ++k) {
      double x = 2.0 * normal(gen);
      for (std::int32_t f = 0; f < kFactors; ++f) x += loading[k * kFactors + f] * factor[f];
      // To 2 decimals, as a trait file holds them.
      const double value = std::round((10.0 + 2.0 * x) * 100.0) / 100.0;
      raw[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + k] = value;
      matrix.view()(j, k) = static_cast<float>(value);
    }
  }
  input::scale_traits(matrix);
  const double shrink = std::sqrt(8.0 / n);
  std::vector<double> base(static_cast<std::size_t>(n)), slope(static_cast<std::size_t>(n));
  for (std::int32_t k = 0; k < n; ++k) {
    base[k] = 0.15 * shrink * normal(gen);
    slope[k] = 0.15 * shrink * normal(gen);
  }
  Study study;
  study.name = "generated study (" + std::to_string(S) + " x " + std::to_string(n) + ", " +
               std::to_string(Q) + " quadrats)";
  study.S = S;
  study.n = n;
  study.Q = Q;
  study.columns = matrix.values;
  std::vector<double> weight(static_cast<std::size_t>(S));
  for (std::int32_t q = 0; q < Q; ++q) {
    const double gradient = Q > 1 ? -1.0 + 2.0 * q / (Q - 1) : 0.0;
    double total = 0.0;
    for (std::int32_t j = 0; j < S; ++j) {
      double exponent = 0.8 * normal(gen);
      for (std::int32_t k = 0; k < n; ++k) {
        exponent += (base[k] + gradient * slope[k]) *
                    (raw[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + k] - 10.0);
      }
      weight[j] = std::exp(exponent);
      total += weight[j];
    }
    for (std::int32_t j = 0; j < S; ++j) {
      study.ra.push_back(static_cast<float>(weight[j] / total));
      study.prior.push_back(1.0 / S);
    }
  }
  return study;
}

}  // namespace bench
