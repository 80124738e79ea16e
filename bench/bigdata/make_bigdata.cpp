// Writes the large study that bench/bigdata/time_read.sh reads: 5000 states
// with 10 traits in 2000 quadrats, so 10^7 abundance lines of quadrat,
// state, relative abundance and prior, in the layout of the other generated
// studies ("%d %d %.6f %.6f"; traits "%.2f"). Everything comes from one
// fixed seed.
//
// usage: make_bigdata DIR [STATES QUADRATS]
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTraits = 10;

// Uniform in (0, 1) from the 64 bits of the generator (whose output the
// standard fixes, unlike its distributions).
double uniform(std::mt19937_64& gen) {
  return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0;
}

double normal(std::mt19937_64& gen) {
  return std::sqrt(-2.0 * std::log(uniform(gen))) * std::cos(6.283185307179586 * uniform(gen));
}

// Text gathered in memory and written in large blocks.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(std::fopen(path.c_str(), "wb")) {
    if (out_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
    text_.reserve(kBlock + 256);
  }
  ~Writer() {
    flush();
    if (std::fclose(out_) != 0) {
      std::perror("make_bigdata");
      std::exit(1);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void integer(int value) { put(std::to_chars(buffer_, buffer_ + sizeof buffer_, value)); }
  // As printf's "%.<digits>f" writes it.
  void fixed(double value, int digits) {
    put(std::to_chars(buffer_, buffer_ + sizeof buffer_, value, std::chars_format::fixed, digits));
  }
  void character(char c) {
    text_.push_back(c);
    if (text_.size() >= kBlock) flush();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void put(std::to_chars_result result) { text_.append(buffer_, result.ptr); }
  void flush() {
    if (std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) {
      std::perror("make_bigdata");
      std::exit(1);
    }
    text_.clear();
  }

  std::FILE* out_;
  std::string text_;
  char buffer_[64];
};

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
    Writer traits(dir / "traits.txt");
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
  Writer abundance(dir / "abund.txt");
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
