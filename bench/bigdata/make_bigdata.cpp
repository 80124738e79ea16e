// Writes the large study that bench/bigdata/time_read.sh reads: 5000 states
// with 10 traits in 2000 quadrats, so 10^7 abundance lines of quadrat,
// state, relative abundance and prior, in the layout of the other generated
// studies ("%d %d %.6f %.6f"; traits "%.2f"). Everything comes from one
// fixed seed.
//
// usage: make_bigdata DIR [STATES QUADRATS]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "text_writer.h"

namespace {

constexpr int kTraits = 10;

using bigdata::normal;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_bigdata DIR [STATES QUADRATS]\n");
    return 2;
  }
  const int states = argc == 4 ? std::atoi(argv[2]) : 5000;
  const int quadrats = argc == 4 ? std::atoi(argv[3]) : 2000;
  if (states < 2 || quadrats < 1) {
    std::fprintf(stderr, "make_bigdata: at least 2 states and 1 quadrat\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::mt19937_64 gen(20250301);

  const auto S = static_cast<std::size_t>(states);
  std::vector<double> trait(S * kTraits);
  {
    bigdata::Writer traits(dir / "traits.txt");
    for (std::size_t j = 0; j < S; ++j) {
      for (int k = 0; k < kTraits; ++k) {
        char value[32];
        // Rounded as printed, so that the abundances follow the traits read.
        std::snprintf(value, sizeof value, "%.2f", 10.0 + 2.0 * normal(gen));
        trait[j * kTraits + k] = std::atof(value);
        if (k > 0) traits.character(' ');
        traits.fixed(trait[j * kTraits + k], 2);
      }
      traits.character('\n');
    }
  }

  // Every quadrat's abundances follow a maximum-entropy model along a
  // gradient, with lognormal noise.
  std::vector<double> base(kTraits), slope(kTraits);
  for (int k = 0; k < kTraits; ++k) {
    base[k] = 0.15 * normal(gen);
    slope[k] = 0.15 * normal(gen);
  }
  bigdata::Writer abundance(dir / "abund.txt");
  std::vector<double> weight(S);
  const double prior = 1.0 / states;
  for (int q = 0; q < quadrats; ++q) {
    const double gradient = quadrats == 1 ? 0.0 : -1.0 + 2.0 * q / (quadrats - 1);
    double total = 0.0;
    for (std::size_t j = 0; j < S; ++j) {
      double exponent = 0.8 * normal(gen);
      for (int k = 0; k < kTraits; ++k) {
        exponent += (base[k] + gradient * slope[k]) * (trait[j * kTraits + k] - 10.0);
      }
      weight[j] = std::exp(exponent);
      total += weight[j];
    }
    for (std::size_t j = 0; j < S; ++j) {
      abundance.integer(q + 1);
      abundance.character(' ');
      abundance.integer(static_cast<int>(j + 1));
      abundance.character(' ');
      abundance.fixed(weight[j] / total, 6);
      abundance.character(' ');
      abundance.fixed(prior, 6);
      abundance.character('\n');
    }
  }
  return 0;
}
