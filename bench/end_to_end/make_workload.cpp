// Writes the study that bench/end_to_end/time_runs.sh times: 80 species
// with 8 traits in 75 quadrats, the size of a real field study, and the
// answers of a run with a permutation test at a tolerance of 1e-8.
//
// usage: make_workload DIR RUNS
//
// The traits share three latent factors besides their own variation, as
// real traits do, and every quadrat's abundances follow a maximum-entropy
// model along an environmental gradient with lognormal noise. As on real
// data, the fits take tens of thousands of passes: on this study a median
// of about 25000, a tenth of them over 47000, a few up to the cap of 100000.
// Everything comes from one fixed seed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kStates = 80;
constexpr int kTraits = 8;
constexpr int kQuadrats = 75;
constexpr int kFactors = 3;
// The first five traits condition the test of the last three.
constexpr int kConditioning = 5;

// Uniform in (0, 1) from the 64 bits of the generator (whose output the
// standard fixes, unlike its distributions).
double uniform(std::mt19937_64& gen) {
  return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0;
}

double normal(std::mt19937_64& gen) {
  return std::sqrt(-2.0 * std::log(uniform(gen))) * std::cos(6.283185307179586 * uniform(gen));
}

void write_line(std::ofstream& out, const std::string& line) { out << line << "\r\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: make_workload DIR RUNS\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int runs = std::atoi(argv[2]);
  std::filesystem::create_directories(dir);
  std::mt19937_64 gen(20240611);

  std::vector<double> loading(kTraits * kFactors);
  for (double& a : loading) a = normal(gen);
  std::vector<double> trait(kStates * kTraits);
  std::ofstream traits(dir / "traits.txt", std::ios::binary);
  for (int j = 0; j < kStates; ++j) {
    double factor[kFactors];
    for (double& f : factor) f = normal(gen);
    std::string line;
    char value[32];
    for (int k = 0; k < kTraits; ++k) {
      double x = 2.0 * normal(gen);
      for (int f = 0; f < kFactors; ++f) x += loading[k * kFactors + f] * factor[f];
      // Rounded as printed, so that the abundances follow the traits read.
      std::snprintf(value, sizeof value, "%.2f", 10.0 + 2.0 * x);
      trait[j * kTraits + k] = std::atof(value);
      if (k > 0) line += ' ';
      line += value;
    }
    write_line(traits, line);
  }

  // Multipliers per unit of trait: a fixed part and one that moves along
  // the quadrats' gradient.
  std::vector<double> base(kTraits), slope(kTraits);
  for (int k = 0; k < kTraits; ++k) {
    base[k] = 0.15 * normal(gen);
    slope[k] = 0.15 * normal(gen);
  }
  std::ofstream abundance(dir / "abund.txt", std::ios::binary);
  std::vector<double> weight(kStates);
  for (int q = 0; q < kQuadrats; ++q) {
    const double gradient = -1.0 + 2.0 * q / (kQuadrats - 1);
    double total = 0.0;
    for (int j = 0; j < kStates; ++j) {
      double exponent = 0.8 * normal(gen);
      for (int k = 0; k < kTraits; ++k) {
        exponent += (base[k] + gradient * slope[k]) * (trait[j * kTraits + k] - 10.0);
      }
      weight[j] = std::exp(exponent);
      total += weight[j];
    }
    char line[96];
    for (int j = 0; j < kStates; ++j) {
      std::snprintf(line, sizeof line, "%d %d %.6f %.6f", q + 1, j + 1, weight[j] / total,
                    1.0 / kStates);
      write_line(abundance, line);
    }
  }

  std::ofstream answers(dir / "answers.txt", std::ios::binary);
  for (const char* line : {"no", "results.txt", "traits.txt", "8"}) write_line(answers, line);
  write_line(answers, std::to_string(kTraits - kConditioning));
  for (int k = kConditioning + 1; k <= kTraits; ++k) write_line(answers, std::to_string(k));
  write_line(answers, std::to_string(kConditioning));
  for (int k = 1; k <= kConditioning; ++k) write_line(answers, std::to_string(k));
  for (const char* line : {"abund.txt", "75", "1e-8", "no"}) write_line(answers, line);
  write_line(answers, std::to_string(runs));
  // The pauses before and after the fits.
  for (int pause = 0; pause < 4; ++pause) write_line(answers, "");
  return 0;
}
