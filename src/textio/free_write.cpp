#include "textio/free_write.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/capacity.h"
#include "textio/line_io.h"
#include "textio/number_text.h"

namespace textio {
namespace {

constexpr std::size_t kLineLimit = cap::kMaxLineLength;

constexpr int kIntegerWidth = 12;
constexpr int kSingleWidth = 16;
constexpr int kDoubleWidth = 25;

// Digits after the point of each real kind, and its exponent letter.
struct RealStyle {
  int decimals;
  char letter;
};
constexpr RealStyle kSingleStyle{7, 'E'};
constexpr RealStyle kDoubleStyle{16, 'D'};

// Fixed form digits beyond this many significant ones print as 0.
constexpr int kMostSignificant = 20;

// Fixed form covers magnitudes from 2^-11 up to (not including) 10^6, decided
// on the binary exponent so that the choice never depends on rounding; zero
// and double subnormals (exponent field zero) are fixed too. x is finite.
bool takes_fixed_form(double x) {
  if (!std::isnormal(x)) return true;
  const int exponent = std::ilogb(x);
  return exponent >= -11 && (exponent < 19 || (exponent == 19 && std::fabs(x) < 1.0e6));
}

std::string render_real(double x, RealStyle style) {
  if (!std::isfinite(x)) return nonfinite_text(x);
  if (takes_fixed_form(x)) return fixed_text(x, style.decimals, kMostSignificant);
  // d.ddd...: one digit before the point, so the exponent is one less than
  // for a mantissa below 1.
  const SignificantDigits significand = significant_digits(x, style.decimals + 1);
  const int exponent = significand.exponent - 1;
  std::string text = x < 0 ? "-" : "";
  text += significand.digits[0];
  text += '.';
  text.append(significand.digits, 1, std::string::npos);
  text += style.letter;
  text += exponent < 0 ? '-' : '+';
  text += zero_padded(std::abs(exponent), 3);
  return text;
}

// The free-form line in progress, written out whenever it is full.
class FreeLine {
 public:
  explicit FreeLine(LineSink& out) : out_(out) { text_.reserve(kLineLimit); }

  void put_number(std::string_view number, int width) {
    const auto field = static_cast<std::size_t>(width);
    // Every rendering fits its kind's width.
    assert(number.size() <= field);
    if (text_.size() + field > kLineLimit) end_line();
    text_.append(field - number.size(), ' ');
    text_ += number;
  }

  void put_text(std::string_view text) {
    for (const char c : text) {
      if (text_.size() == kLineLimit) end_line();
      text_ += c;
    }
  }

  void end_line() {
    out_.write_line(text_);
    text_.clear();
  }

 private:
  LineSink& out_;
  std::string text_;
};

}  // namespace

void write_free(LineSink& out, std::span<const Item> items) {
  FreeLine line(out);
  for (const Item& item : items) {
    if (const auto* integer = std::get_if<std::int32_t>(&item)) {
      line.put_number(std::to_string(*integer), kIntegerWidth);
    } else if (const auto* single = std::get_if<float>(&item)) {
      line.put_number(render_real(*single, kSingleStyle), kSingleWidth);
    } else if (const auto* real = std::get_if<double>(&item)) {
      line.put_number(render_real(*real, kDoubleStyle), kDoubleWidth);
    } else {
      line.put_text(std::get<std::string_view>(item));
    }
  }
  line.end_line();
}

void write_free(LineSink& out, std::initializer_list<Item> items) {
  write_free(out, std::span<const Item>(items.begin(), items.size()));
}

}  // namespace textio
