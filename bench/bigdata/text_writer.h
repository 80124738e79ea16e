// What the generators of the large studies share: a random stream whose
// values the standard fixes, and text written in large blocks.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace bigdata {

// Uniform in (0, 1) from the 64 bits of the generator (whose output the
// standard fixes, unlike its distributions).
inline double uniform(std::mt19937_64& gen) {
  return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0;
}

inline double normal(std::mt19937_64& gen) {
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
      std::perror("writing a generated study");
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
  void text(std::string_view s) {
    text_.append(s);
    if (text_.size() >= kBlock) flush();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void put(std::to_chars_result result) { text_.append(buffer_, result.ptr); }
  void flush() {
    if (std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) {
      std::perror("writing a generated study");
      std::exit(1);
    }
    text_.clear();
  }

  std::FILE* out_;
  std::string text_;
  char buffer_[64];
};

}  // namespace bigdata
