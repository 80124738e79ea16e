// Compares the fixed-layout renderings with gfortran's, field by field, for
// every descriptor the program's layouts use. gfortran runs once per
// descriptor and kind over a few thousand values drawn from a fixed seed.
//
// gfortran differs from the program's rule in two known classes, and only
// those are normalised: it writes a minus sign on a negative value that
// rounds to zero (and on negative zero), and it spells not-a-number and the
// infinities its own way (and shows no sign on a not-a-number, so negative
// ones are not sent).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_sink.h"
#include "support/temp_folder.h"
#include "textio/fixed_layout.h"

namespace {

using textio::Item;
using textio::Layout;
using textio::layout;

constexpr std::size_t kValuesPerRun = 3000;
constexpr int kFailuresShown = 10;

// Runs the Fortran program over `values` (one per line, already in the
// oracle's notation) and returns its fields; its input and output are kept
// in `dir`.
std::vector<std::string> run_oracle(const TempFolder& dir, std::string_view descriptor,
                                    std::string_view kind, const std::vector<std::string>& values) {
  const std::filesystem::path in = dir / "values.txt";
  const std::filesystem::path out = dir / "fields.txt";
  {
    std::ofstream file(in);
    file << descriptor << '\n' << kind << '\n';
    for (const std::string& v : values) file << v << '\n';
  }
  const std::string command = std::string("'") + MAXTRAIT_FIXED_ORACLE + "' < '" + in.string() +
                              "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "the oracle failed: " << command;
    return {};
  }
  std::vector<std::string> fields;
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) fields.push_back(line);
  return fields;
}

std::string ours(const Layout& format, const Item& item) {
  MemorySink sink;
  textio::write_fixed(sink, format, {item});
  return sink.lines.at(0);
}

std::string justify(const std::string& text, std::size_t width) {
  std::string field(width - std::min(width, text.size()), ' ');
  field += text;
  return field;
}

// gfortran's field brought to the program's rule in the two known classes.
std::string normalise(std::string field, double value) {
  const std::size_t width = field.size();
  std::string text = field.substr(std::min(field.find_first_not_of(' '), width));
  if (std::isnan(value) || std::isinf(value)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text.starts_with('+')) text.erase(0, 1);
    if (text.ends_with("infinity")) text.resize(text.size() - 5);
    return justify(text, width);
  }
  if (!text.starts_with('-')) return field;
  const std::string mantissa = text.substr(0, text.find_first_of("E+-", 1));
  if (mantissa.find_first_of("123456789") != std::string::npos) return field;
  text.erase(0, 1);
  // Without the sign there is room again for the 0 before the point.
  const std::string zero = text.starts_with('.') && text.size() < width ? "0" : "";
  return justify(zero + text, width);
}

struct RealDescriptor {
  std::string_view text;
  Layout format;
  int width;
  int decimals;
};

// The values sent to one real descriptor, drawn from a fixed seed: any
// magnitude the field can show (and beyond), values near and at decimal ties
// of the last digit shown with their two neighbours, values just below powers
// of ten (carries and overflow), and values too small to show (rounding to
// zero). Every other value is negated.
class ValueSource {
 public:
  ValueSource(const RealDescriptor& descriptor, bool single, std::uint64_t seed)
      : decimals_(descriptor.decimals),
        integer_digits_(descriptor.width - descriptor.decimals - 1),
        exponent_form_(descriptor.text[0] == 'E'),
        single_(single),
        random_(seed) {}

  std::vector<double> draw(std::size_t count) {
    std::vector<double> values = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int n = 0; values.size() < count; ++n) {
      const int kind = n % 5;
      double x = next_value(kind);
      if (single_) x = static_cast<float>(x);
      if (bits() & 1) x = -x;
      values.push_back(x);
      if (kind == 1 || kind == 2) {
        values.push_back(neighbour(x, 0.0));
        values.push_back(neighbour(x, 2 * x));
      }
    }
    values.resize(count);
    return values;
  }

 private:
  std::uint64_t bits() { return random_(); }
  int uniform(int lo, int hi) {
    return lo + static_cast<int>(bits() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double mantissa() { return 1.0 + std::ldexp(static_cast<double>(bits() >> 12), -52); }
  double neighbour(double x, double toward) const {
    return single_ ? std::nextafter(static_cast<float>(x), static_cast<float>(toward))
                   : std::nextafter(x, toward);
  }

  double next_value(int kind) {
    switch (kind) {
      case 0:
        if (exponent_form_) {
          return single_ ? std::ldexp(mantissa(), uniform(-149, 127))
                         : std::ldexp(mantissa(), uniform(-1074, 1023));
        }
        // 10/3 binary exponents a decimal digit: a few values overflow.
        return std::ldexp(mantissa(), uniform(-4 * (decimals_ + 2), integer_digits_ * 10 / 3 + 1));
      case 1:
        // A decimal number ending in 5 one digit after the last shown; as a
        // binary value it lies just above or below the tie.
        if (exponent_form_)
          return (uniform(1000, 9999) * 10 + 5) * std::pow(10.0, uniform(-35, 25));
        return ((integer_part() * std::pow(10.0, decimals_) +
                 uniform(0, power_of_ten(decimals_) - 1)) *
                    10 +
                5) /
               std::pow(10.0, decimals_ + 1);
      case 2:
        // Exact ties: odd/2^(k+1) has k+1 decimals, the last one a 5.
        if (exponent_form_) return exponent_tie();
        return integer_part() +
               (2 * uniform(0, (1 << decimals_) - 1) + 1) / std::ldexp(1.0, decimals_ + 1);
      case 3:
        return std::pow(10.0, uniform(-decimals_, exponent_form_ ? 30 : integer_digits_)) *
               (1 - std::ldexp(mantissa(), -uniform(10, 50)));
      default:
        return std::ldexp(mantissa(), -uniform(1, 4 * decimals_ + 20));
    }
  }

  static int power_of_ten(int n) { return static_cast<int>(std::lround(std::pow(10, n))); }

  // An integer part of 0 to all the digits the field has, each length alike.
  double integer_part() {
    return uniform(0, power_of_ten(uniform(0, std::min(integer_digits_, 6))) - 1);
  }

  // A value whose exact expansion has five significant digits, the last a 5:
  // n/2^k = n*5^k/10^k with n odd and n*5^k of five digits.
  double exponent_tie() {
    const int k = uniform(1, 6);
    const int five_k = static_cast<int>(std::lround(std::pow(5, k)));
    const int lo = (10000 + five_k - 1) / five_k;
    const int hi = 99999 / five_k;
    int n = uniform(lo, hi);
    if (n % 2 == 0) n = n < hi ? n + 1 : n - 1;
    return std::ldexp(n, -k);
  }

  int decimals_;
  int integer_digits_;
  bool exponent_form_;
  bool single_;
  std::mt19937_64 random_;
};

std::string hex(std::uint64_t bits, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(bits));
  return text;
}

const RealDescriptor kRealDescriptors[] = {
    {"F6.2", layout("(F6.2)"), 6, 2},    {"F8.2", layout("(F8.2)"), 8, 2},
    {"F6.3", layout("(F6.3)"), 6, 3},    {"F6.4", layout("(F6.4)"), 6, 4},
    {"F7.4", layout("(F7.4)"), 7, 4},    {"F8.6", layout("(F8.6)"), 8, 6},
    {"F10.8", layout("(F10.8)"), 10, 8}, {"F12.3", layout("(F12.3)"), 12, 3},
    {"E12.4", layout("(E12.4)"), 12, 4},
};

TEST(FixedLayoutOracle, RealFieldsMatchGfortran) {
  const TempFolder dir("oracle");
  std::uint64_t seed = 20240611;
  for (const RealDescriptor& d : kRealDescriptors) {
    for (const bool single : {true, false}) {
      SCOPED_TRACE(std::string(d.text) + (single ? " single" : " double"));
      ValueSource source(d, single, seed++);
      const std::vector<double> values = source.draw(kValuesPerRun);
      std::vector<std::string> notation;
      for (const double x : values) {
        if (single) {
          notation.push_back(hex(std::bit_cast<std::uint32_t>(static_cast<float>(x)), 8));
        } else {
          notation.push_back(hex(std::bit_cast<std::uint64_t>(x), 16));
        }
      }
      const std::vector<std::string> fields =
          run_oracle(dir, d.text, single ? "R4" : "R8", notation);
      ASSERT_EQ(fields.size(), values.size());
      int failures = 0;
      for (std::size_t i = 0; i < values.size() && failures < kFailuresShown; ++i) {
        const Item item = single ? Item(static_cast<float>(values[i])) : Item(values[i]);
        const std::string expected = normalise(fields[i], values[i]);
        const std::string actual = ours(d.format, item);
        if (actual != expected) {
          ++failures;
          ADD_FAILURE() << "value " << notation[i] << " (" << std::hexfloat << values[i]
                        << "): gfortran \"" << fields[i] << "\" taken as \"" << expected
                        << "\", ours \"" << actual << '"';
        }
      }
    }
  }
}

struct IntegerDescriptor {
  std::string_view descriptor;
  Layout format;
};

const IntegerDescriptor kIntegerDescriptors[] = {
    {"I2", layout("(I2)")}, {"I3", layout("(I3)")}, {"I4", layout("(I4)")},
    {"I5", layout("(I5)")}, {"I7", layout("(I7)")},
};

TEST(FixedLayoutOracle, IntegerFieldsMatchGfortran) {
  // The edges of every width, then random values of every length.
  std::vector<std::int32_t> values = {0, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()};
  for (std::int32_t power = 1; power <= 100000000; power *= 10) {
    for (const std::int32_t v : {power - 1, power, -(power - 1), -power}) values.push_back(v);
  }
  std::mt19937_64 random(20240612);
  while (values.size() < kValuesPerRun) {
    const int digits = 1 + static_cast<int>(random() % 10);
    auto v = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(std::pow(10, digits)));
    if (random() & 1) v = -v;
    values.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  }
  std::vector<std::string> notation;
  for (const std::int32_t v : values) notation.push_back(std::to_string(v));

  const TempFolder dir("oracle");
  for (const IntegerDescriptor& d : kIntegerDescriptors) {
    SCOPED_TRACE(d.descriptor);
    const std::vector<std::string> fields = run_oracle(dir, d.descriptor, "I4", notation);
    ASSERT_EQ(fields.size(), values.size());
    int failures = 0;
    for (std::size_t i = 0; i < values.size() && failures < kFailuresShown; ++i) {
      const std::string actual = ours(d.format, values[i]);
      if (actual != fields[i]) {
        ++failures;
        ADD_FAILURE() << "value " << values[i] << ": gfortran \"" << fields[i] << "\", ours \""
                      << actual << '"';
      }
    }
  }
}

}  // namespace
