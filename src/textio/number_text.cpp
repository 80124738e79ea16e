#include "textio/number_text.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace textio {
namespace {

// The exact decimal expansion of a magnitude: `digits` without the point,
// which stands after the first `integer_digits` of them.
struct Expansion {
  std::string digits;
  std::size_t integer_digits = 0;
};

// A double is m * 2^k with an integer m of 53 bits, and 2^-n has exactly n
// decimals, so 53 - (frexp exponent) decimals, never more than the 1074 of
// the smallest subnormal, reproduce the value exactly. Asking for more only
// appends zeros, which gives the first cut digit a place to be.
Expansion exact_expansion(double magnitude, int min_decimals) {
  int binary_exponent = 0;
  std::frexp(magnitude, &binary_exponent);
  const int exact_decimals = std::clamp(53 - binary_exponent, 0, 1074);
  const int decimals = std::max(exact_decimals, min_decimals);
  // 309 integer digits at most, the point, the decimals.
  std::string text(static_cast<std::size_t>(decimals) + 311, '\0');
  const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                    std::chars_format::fixed, decimals);
  assert(result.ec == std::errc());
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));

  Expansion expansion;
  const std::size_t point = text.find('.');
  expansion.integer_digits = point == std::string::npos ? text.size() : point;
  if (point != std::string::npos) text.erase(point, 1);
  expansion.digits = std::move(text);
  return expansion;
}

// Keeps the first `keep` digits (padding with zeros) and raises the last kept
// one when the first digit cut off is 5 or more. Returns true when the carry
// runs out of the first digit, so that a 1 belongs in front.
bool cut_half_up(std::string& digits, std::size_t keep) {
  bool carry = keep < digits.size() && digits[keep] >= '5';
  digits.resize(keep, '0');
  for (std::size_t i = keep; carry && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      carry = false;
    }
  }
  return carry;
}

}  // namespace

std::string fixed_text(double x, int decimals, int max_significant) {
  assert(std::isfinite(x) && decimals >= 0 && max_significant > 0);
  Expansion expansion = exact_expansion(std::fabs(x), decimals + 1);
  std::string& digits = expansion.digits;
  const std::size_t shown = expansion.integer_digits + static_cast<std::size_t>(decimals);
  const std::size_t first_significant = digits.find_first_not_of('0');
  const std::size_t taken =
      first_significant == std::string::npos
          ? shown
          : std::min(shown, first_significant + static_cast<std::size_t>(max_significant));
  if (cut_half_up(digits, taken)) {
    digits.insert(digits.begin(), '1');
    ++expansion.integer_digits;
  }
  digits.resize(expansion.integer_digits + static_cast<std::size_t>(decimals), '0');

  std::size_t lead = 0;
  while (lead + 1 < expansion.integer_digits && digits[lead] == '0') ++lead;
  const bool shows_zero = digits.find_first_not_of('0') == std::string::npos;
  std::string text = x < 0 && !shows_zero ? "-" : "";
  text.append(digits, lead, expansion.integer_digits - lead);
  text += '.';
  text.append(digits, expansion.integer_digits, std::string::npos);
  return text;
}

SignificantDigits significant_digits(double x, int count) {
  assert(std::isfinite(x) && count > 0);
  const auto wanted = static_cast<std::size_t>(count);
  Expansion expansion = exact_expansion(std::fabs(x), 0);
  const std::size_t first_significant = expansion.digits.find_first_not_of('0');
  if (first_significant == std::string::npos) return {std::string(wanted, '0'), 0};

  SignificantDigits result;
  result.digits = expansion.digits.substr(first_significant);
  result.exponent =
      static_cast<int>(expansion.integer_digits) - static_cast<int>(first_significant);
  if (cut_half_up(result.digits, wanted)) {
    result.digits.insert(result.digits.begin(), '1');
    result.digits.pop_back();
    ++result.exponent;
  }
  return result;
}

std::string nonfinite_text(double x) {
  assert(!std::isfinite(x));
  std::string text = std::signbit(x) ? "-" : "";
  text += std::isnan(x) ? "nan" : "inf";
  return text;
}

std::string float_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string right_justify(std::string_view text, int width) {
  const auto field = static_cast<std::size_t>(width);
  if (text.size() > field) return std::string(field, '*');
  std::string justified(field - text.size(), ' ');
  justified += text;
  return justified;
}

std::string zero_padded(int value, int count) {
  assert(value >= 0);
  std::string text = std::to_string(value);
  if (text.size() < static_cast<std::size_t>(count)) {
    text.insert(0, static_cast<std::size_t>(count) - text.size(), '0');
  }
  return text;
}

namespace {

template <class Real>
std::string shortest_of(Real value) {
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

std::string shortest_text(double value) { return shortest_of(value); }
std::string shortest_text(float value) { return shortest_of(value); }

}  // namespace textio
