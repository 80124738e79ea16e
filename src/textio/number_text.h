#pragma once

#include <string>
#include <string_view>

namespace textio {

/// More significant digits than any double's exact decimal expansion has
/// (767 at most), so a rounding limit of this size never applies.
inline constexpr int kAllSignificant = 2000;

/// The rounded significant digits of a magnitude: |x| is about
/// 0.d1d2d3... times 10 to the power `exponent`.
struct SignificantDigits {
  std::string digits;  ///< as many as asked; d1 is nonzero unless x is zero
  int exponent = 0;    ///< 0 for zero
};

/// x with exactly `decimals` digits after the point and at least one digit
/// before it, rounded half-up on the exact decimal expansion of x, with "-"
/// only when the rounded value is not zero. Digits after the
/// `max_significant`-th significant one are not taken from x: the rounding
/// happens there and the remaining positions are written as 0. x must be
/// finite.
std::string fixed_text(double x, int decimals, int max_significant = kAllSignificant);

/// |x| rounded half-up on its exact decimal expansion to `count` significant
/// digits; a carry out of the first digit raises the exponent. x must be finite.
SignificantDigits significant_digits(double x, int count);

/// "nan" or "inf", with "-" in front when the sign bit is set. x must not be
/// finite.
std::string nonfinite_text(double x);

/// `text` right-justified in a field of `width` characters, or the field full
/// of asterisks when the text does not fit.
std::string right_justify(std::string_view text, int width);

/// `value` to the significant digits that tell it from its neighbours
/// (9), for messages.
std::string float_text(float value);

/// The shortest text that reads back to `value`, in its own precision
/// ("0.1", "1e-08", "inf", "nan").
std::string shortest_text(double value);
std::string shortest_text(float value);

/// The decimal digits of `value` >= 0, with leading zeros up to `count`.
std::string zero_padded(int value, int count);

}  // namespace textio
