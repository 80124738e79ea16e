// Writes the large study with names that bench/bigdata/time_tables.sh reads:
// a trait table of 5000 species with 10 traits (traits.csv: header
// "species,trait1,...,trait10", rows "Species 0001,<values %.2f>") and a
// community table of 2000 sites by those species (community.csv: header
// "site,Species 0001,...", rows "site 0001,<counts>"), 10^7 cells of raw
// counts 0 to 999. The counts follow a maximum-entropy model along a
// gradient with lognormal noise, and about a third of the species are absent
// from each site; species j is present in site j mod Q and site q holds
// species q mod S, so that no species is absent everywhere and no site sums
// to 0. Everything comes from one fixed seed.
//
// usage: make_tables DIR [SPECIES SITES]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "text_writer.h"

namespace {

constexpr int kTraits = 10;

// The chance that a species is absent from a site, and the mean count of
// the others before the cap.
constexpr double kAbsent = 0.3;
constexpr double kMeanCount = 60.0;
constexpr int kMaxCount = 999;

// "Species 0001": the number padded to 4 digits, or to the digits of the
// largest.
std::string numbered(const char* prefix, int number, int largest) {
  const std::size_t digits = std::max(std::size_t{4}, std::to_string(largest).size());
  const std::string text = std::to_string(number);
  return std::string(prefix) + ' ' + std::string(digits - text.size(), '0') + text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_tables DIR [SPECIES SITES]\n");
    return 2;
  }
  const int species = argc == 4 ? std::atoi(argv[2]) : 5000;
  const int sites = argc == 4 ? std::atoi(argv[3]) : 2000;
  if (species < 2 || sites < 1) {
    std::fprintf(stderr, "make_tables: at least 2 species and 1 site\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::mt19937_64 gen(20250302);

  const auto S = static_cast<std::size_t>(species);
  std::vector<std::string> names(S);
  for (std::size_t j = 0; j < S; ++j) {
    names[j] = numbered("Species", static_cast<int>(j + 1), species);
  }
  std::vector<double> trait(S * kTraits);
  {
    bigdata::Writer traits(dir / "traits.csv");
    traits.text("species");
    for (int k = 0; k < kTraits; ++k) {
      traits.text(",trait");
      traits.integer(k + 1);
    }
    traits.character('\n');
    for (std::size_t j = 0; j < S; ++j) {
      traits.text(names[j]);
      for (int k = 0; k < kTraits; ++k) {
        char value[32];
        // Rounded as printed, so that the counts follow the traits read.
        std::snprintf(value, sizeof value, "%.2f", 10.0 + 2.0 * bigdata::normal(gen));
        trait[j * kTraits + k] = std::atof(value);
        traits.character(',');
        traits.fixed(trait[j * kTraits + k], 2);
      }
      traits.character('\n');
    }
  }

  std::vector<double> base(kTraits), slope(kTraits);
  for (int k = 0; k < kTraits; ++k) {
    base[k] = 0.15 * bigdata::normal(gen);
    slope[k] = 0.15 * bigdata::normal(gen);
  }
  bigdata::Writer community(dir / "community.csv");
  community.text("site");
  for (std::size_t j = 0; j < S; ++j) {
    community.character(',');
    community.text(names[j]);
  }
  community.character('\n');
  std::vector<double> weight(S);
  for (int q = 0; q < sites; ++q) {
    const double gradient = sites == 1 ? 0.0 : -1.0 + 2.0 * q / (sites - 1);
    double total = 0.0;
    for (std::size_t j = 0; j < S; ++j) {
      double exponent = 0.8 * bigdata::normal(gen);
      for (int k = 0; k < kTraits; ++k) {
        exponent += (base[k] + gradient * slope[k]) * (trait[j * kTraits + k] - 10.0);
      }
      weight[j] = std::exp(exponent);
      total += weight[j];
    }
    community.text(numbered("site", q + 1, sites));
    for (std::size_t j = 0; j < S; ++j) {
      const bool absent = bigdata::uniform(gen) < kAbsent;
      const double expected = kMeanCount * static_cast<double>(S) * weight[j] / total;
      int count = absent ? 0 : static_cast<int>(std::min(expected, double{kMaxCount}));
      if (static_cast<int>(j) % sites == q || static_cast<std::size_t>(q) % S == j) {
        count = std::max(count, 1);
      }
      community.character(',');
      community.integer(count);
    }
    community.character('\n');
  }
  return 0;
}
