#include "textio/free_read.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/capacity.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"

// Verbatim: the error texts (IO-07, IO-11, IO-37, IO-38) are the
// program's own; never corrected.

namespace textio {
namespace {

[[noreturn]] void bad_character() { runtime::error_stop("IO-07", "bad character in input field"); }

[[noreturn]] void not_a_number() {
  runtime::error_stop("IO-11", "input item does not match the data type of list variable");
}

[[noreturn]] void out_of_range() {
  runtime::error_stop("IO-38", "range exceeded converting character data to floating-point");
}

[[noreturn]] void end_of_input() {
  runtime::error_stop("IO-09", "system file error - end of file");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_truth_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
bool ends_number(char c) { return is_blank(c) || c == ',' || c == '/' || c == ')'; }

// Digit runs longer than any meaningful value stop growing here, so that a
// thousand typed digits cannot overflow the accumulator; the saturated value
// is still out of every range it is checked against.
constexpr std::int64_t kSaturation = std::int64_t{1} << 40;

std::int64_t accumulate_digit(std::int64_t value, char digit) {
  return std::min(value * 10 + (digit - '0'), kSaturation);
}

std::int32_t to_integer(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && is_sign(text[0])) ++i;
  if (i == text.size()) bad_character();
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) bad_character();
    magnitude = accumulate_digit(magnitude, text[i]);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    runtime::error_stop("IO-37", "integer overflow converting character data to integer");
  }
  return static_cast<std::int32_t>(value);
}

// A real as typed, converted to double precision, and whether its exponent
// was written with D or Q (which lets a single real overflow to infinity).
struct RealText {
  double value;
  bool long_exponent;
};

// The digits kept for the conversion; later ones only shift the magnitude.
constexpr std::size_t kSignificantDigits = 21;
// Beyond this decimal exponent every value is an overflow or an underflow,
// so larger exponents are clamped before they reach the conversion.
constexpr std::int64_t kExponentClamp = 100000;

// 10^0 to 10^22, each exact in double precision (5^22 < 2^53).
constexpr std::array<double, 23> kExactPowersOfTen = [] {
  std::array<double, 23> powers{};
  double power = 1.0;
  for (double& p : powers) {
    p = power;
    power *= 10.0;
  }
  return powers;
}();

RealText to_real(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && is_sign(text[0])) ++i;

  // The significant digits, as a whole number while they fit in 15 digits,
  // and as "0.<digits>e<exponent>" for from_chars, which rounds correctly.
  std::array<char, 2 + kSignificantDigits + 1 + 24> normalised{'0', '.'};
  std::size_t kept = 2;
  std::uint64_t whole = 0;
  std::size_t significant = 0;   // digits from the first nonzero one on
  std::int64_t point_shift = 0;  // decimal exponent of the value 0.<digits>
  std::size_t mantissa_digits = 0;
  const auto take_digit = [&](char digit, bool before_point) {
    ++mantissa_digits;
    if (significant == 0 && digit == '0') {
      if (!before_point) --point_shift;
      return;
    }
    ++significant;
    if (before_point) ++point_shift;
    if (significant <= 15) whole = whole * 10 + static_cast<std::uint64_t>(digit - '0');
    if (kept < 2 + kSignificantDigits) normalised[kept++] = digit;
  };
  for (; i < text.size() && is_digit(text[i]); ++i) take_digit(text[i], true);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) take_digit(text[i], false);
  }
  if (mantissa_digits == 0) bad_character();

  bool long_exponent = false;
  std::int64_t exponent = 0;
  if (i < text.size()) {
    const char letter = text[i];
    if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd' || letter == 'Q' ||
        letter == 'q') {
      long_exponent = letter != 'E' && letter != 'e';
      ++i;
    } else if (!is_sign(letter)) {
      bad_character();
    }
    const bool negative_exponent = i < text.size() && text[i] == '-';
    if (i < text.size() && is_sign(text[i])) ++i;
    if (i == text.size()) bad_character();
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) bad_character();
      exponent = accumulate_digit(exponent, text[i]);
    }
    if (negative_exponent) exponent = -exponent;
  }

  const double zero = negative ? -0.0 : 0.0;
  if (significant == 0) return {zero, long_exponent};
  const std::int64_t decimal_exponent =
      std::clamp(point_shift + exponent, -kExponentClamp, kExponentClamp);
  double magnitude = 0.0;
  // A whole number below 10^15 and a power of ten up to 10^22 are both
  // exact, so one multiplication or division rounds the value correctly:
  // the bits from_chars gives.
  const std::int64_t scale = decimal_exponent - static_cast<std::int64_t>(significant);
  if (significant <= 15 && scale >= -22 && scale <= 22) {
    const auto value = static_cast<double>(whole);
    magnitude = scale >= 0 ? value * kExactPowersOfTen[static_cast<std::size_t>(scale)]
                           : value / kExactPowersOfTen[static_cast<std::size_t>(-scale)];
    return {negative ? -magnitude : magnitude, long_exponent};
  }
  normalised[kept++] = 'e';
  const auto [exponent_end, ignored] = std::to_chars(
      normalised.data() + kept, normalised.data() + normalised.size(), decimal_exponent);
  const auto [end, error] = std::from_chars(normalised.data(), exponent_end, magnitude);
  assert(end == exponent_end);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on an overflow and on an underflow
    // to zero; a subnormal result comes back as it is.
    magnitude = decimal_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return {negative ? -magnitude : magnitude, long_exponent};
}

void store(const Target& target, std::string_view text) {
  if (auto* integer = std::get_if<std::int32_t*>(&target)) {
    **integer = to_integer(text);
  } else if (auto* single = std::get_if<float*>(&target)) {
    const RealText real = to_real(text);
    if (std::fabs(real.value) > std::numeric_limits<float>::max()) {
      if (!real.long_exponent) out_of_range();
      const float infinity = std::numeric_limits<float>::infinity();
      **single = std::signbit(real.value) ? -infinity : infinity;
    } else {
      // Rounded twice, to double and then to single: in rare halfway cases
      // this differs in the last place from a direct conversion to single,
      // and the twice-rounded value is the one the results are built on.
      **single = static_cast<float>(real.value);
    }
  } else {
    const RealText real = to_real(text);
    if (std::isinf(real.value)) out_of_range();
    **std::get_if<double*>(&target) = real.value;
  }
}

// The read position within the current line of one statement.
class FieldCursor {
 public:
  explicit FieldCursor(LineSource& in) : in_(in) {}

  bool take_line() {
    std::optional<std::string> next = in_.next_line();
    if (!next) return false;
    line_ = std::move(*next);
    pos_ = 0;
    return true;
  }

  // Moves to the next character that is not a blank or tab, passing over
  // used-up and blank lines; false when the input ends first.
  bool seek_field() {
    for (;;) {
      skip_blanks();
      if (pos_ < line_.size()) return true;
      if (!take_line()) return false;
    }
  }

  void skip_blanks() {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
  }

  bool at_end() const { return pos_ >= line_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < line_.size() ? line_[pos_ + ahead] : '\0';
  }
  void advance() { ++pos_; }

  // A repeat count "r*" at the position is consumed and returned; without
  // the "*" nothing is consumed. A count of 0 or less is the input error.
  std::optional<std::int64_t> take_repeat_count() {
    std::size_t i = pos_;
    const bool negative = peek() == '-';
    if (is_sign(peek())) ++i;
    const std::size_t digits_start = i;
    std::int64_t count = 0;
    for (; i < line_.size() && is_digit(line_[i]); ++i) count = accumulate_digit(count, line_[i]);
    if (i == digits_start || i == line_.size() || line_[i] != '*') return std::nullopt;
    if (negative || count == 0) bad_character();
    pos_ = i + 1;
    return count;
  }

  std::string_view take_number() {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !ends_number(line_[pos_])) ++pos_;
    return std::string_view(line_).substr(start, pos_ - start);
  }

 private:
  LineSource& in_;
  std::string line_;
  std::size_t pos_ = 0;
};

bool starts_number(char c, char next) {
  if (is_digit(c) || is_sign(c)) return true;
  return c == '.' && !is_truth_letter(next);
}

bool starts_other_data_type(char c, char next) {
  return is_truth_letter(c) || (c == '.' && is_truth_letter(next)) || c == '\'' || c == '(';
}

}  // namespace

void convert_value(std::string_view text, const Target& target) { store(target, text); }

ReadResult read_free(LineSource& in, std::span<const Target> items, bool eof_branch) {
  assert(items.size() <= 32);
  ReadResult result;
  const auto input_ended = [&]() {
    if (!eof_branch) end_of_input();
    result.end_of_file = true;
    runtime::act_on_interrupt();
    return result;
  };
  FieldCursor cursor(in);
  if (!cursor.take_line()) return input_ended();
  std::size_t index = 0;
  while (index < items.size()) {
    if (!cursor.seek_field()) return input_ended();
    const std::optional<std::int64_t> repeat = cursor.take_repeat_count();
    const auto remaining = static_cast<std::int64_t>(items.size() - index);
    const auto count = static_cast<std::size_t>(std::min(repeat.value_or(1), remaining));
    const char c = cursor.peek();
    if (repeat && (cursor.at_end() || is_blank(c))) {
      index += count;
      continue;
    }
    if (c == '/') break;
    if (c == ',') {
      cursor.advance();
      index += count;
      continue;
    }
    const char next = cursor.peek(1);
    if (!starts_number(c, next)) {
      if (starts_other_data_type(c, next)) not_a_number();
      bad_character();
    }
    const std::string_view text = cursor.take_number();
    for (std::size_t k = 0; k < count; ++k, ++index) {
      store(items[index], text);
      result.filled |= std::uint32_t{1} << index;
    }
    cursor.skip_blanks();
    if (cursor.peek() == ',') cursor.advance();
  }
  runtime::act_on_interrupt();
  return result;
}

ReadResult read_free(LineSource& in, std::initializer_list<Target> items, bool eof_branch) {
  return read_free(in, std::span<const Target>(items.begin(), items.size()), eof_branch);
}

std::string read_text(LineSource& in, int width, int length) {
  assert(width >= 1 && width <= cap::kMaxLineLength && length >= 1);
  const std::optional<std::string> line = in.next_line();
  if (!line) end_of_input();
  const auto field_width = static_cast<std::size_t>(width);
  const auto text_length = static_cast<std::size_t>(length);
  std::string field = line->substr(0, field_width);
  field.resize(field_width, ' ');
  if (field_width < text_length) {
    field.resize(text_length, ' ');
  } else {
    field.erase(0, field_width - text_length);
  }
  runtime::act_on_interrupt();
  return field;
}

}  // namespace textio
