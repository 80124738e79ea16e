#pragma once

namespace textio {
class Console;
}

namespace numeric {

/// The regularised incomplete beta function I_x(a, b) in single precision,
/// for a, b > 0. An x outside [0, 1] pauses with "bad argument X in BETAI"
/// and then meets the logarithm's error stop.
float betai(float a, float b, float x, textio::Console& console);

/// The continued fraction of I_x(a, b), accurate below x = (a+1)/(a+b+2).
/// After 100 terms without convergence it pauses with "A or B too big, or
/// ITMAX too small" and returns the last approximation.
float betacont(float a, float b, float x, textio::Console& console);

/// ln Gamma(x) for x > 0 by a six-term Lanczos series in double precision,
/// rounded to single precision. The argument is not checked: a logarithm of
/// a non-positive value on the way ends the run with its error line.
float lgseries(float x);

}  // namespace numeric
