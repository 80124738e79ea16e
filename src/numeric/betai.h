#pragma once

#include <optional>
#include <string_view>

#include "runtime/run_stop.h"

namespace numeric {

/// The pause shown for an x outside [0, 1].
inline constexpr std::string_view kBetaiBadArgument = "bad argument X in BETAI";
/// The pause shown when the continued fraction runs out of terms.
inline constexpr std::string_view kBetacontTooFewTerms = "A or B too big, or ITMAX too small";

/// The continued fraction's approximation, and whether its 100 terms ran
/// out before it converged.
struct FractionResult {
  float value = 0.0f;
  bool out_of_terms = false;
};

/// I_x(a, b) and what went wrong on the way. The caller shows the pauses
/// in this order: kBetaiBadArgument, then kBetacontTooFewTerms.
struct BetaiResult {
  float value = 0.0f;
  bool bad_argument = false;  ///< x outside [0, 1]
  bool out_of_terms = false;  ///< the continued fraction did not converge
  /// The stop the evaluation met after a bad argument, to be raised once
  /// its pause has been shown; `value` means nothing then.
  std::optional<runtime::RunStop> stop;
};

/// The regularised incomplete beta function I_x(a, b) in single precision,
/// for a, b > 0. The evaluation goes on after an x outside [0, 1] and meets
/// the logarithm's error stop, which is handed back in the result.
BetaiResult betai(float a, float b, float x);

/// The continued fraction of I_x(a, b), accurate below x = (a+1)/(a+b+2).
/// After 100 terms without convergence it returns the last approximation.
FractionResult betacont(float a, float b, float x);

/// ln Gamma(x) for x > 0 by a six-term Lanczos series in double precision,
/// rounded to single precision. The argument is not checked: a logarithm of
/// a non-positive value on the way ends the run with its error line.
float lgseries(float x);

}  // namespace numeric
