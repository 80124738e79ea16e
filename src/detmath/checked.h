#pragma once

namespace detmath {

/// Natural logarithm; a negative or NaN argument ends the run with LI-01,
/// zero with LI-04.
double ln(double x);

/// Exponential; above 709.7827128933839 the run ends with KO-02, at or below
/// its negative the result is exactly 0.
double expo(double x);

/// Square root; a negative argument ends the run with LI-03.
double root(double x);

}  // namespace detmath
