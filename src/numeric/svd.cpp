#include "numeric/svd.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

// Every quantity here is single precision, but each formula is evaluated in
// double precision and rounded once, when it is stored: the singular values
// the program reports depend on exactly where those roundings fall. That is
// why the expressions below widen their operands and end in static_cast.

namespace numeric {
namespace {

// Sweeps allowed per singular value. Two or three shifted QR sweeps settle a
// value as a rule, but the negligibility test asks for far less than
// single-precision rounding: a value that is tiny beside the norm bound
// (columns scaled over many decades) can stall at rounding noise, and NaN
// input never settles. The cap bounds the work in both cases.
constexpr int kMaxSweeps = 30;

// A single-precision operand taken into a double-precision formula.
constexpr double wide(float x) { return x; }

// |x| carrying the sign of f; a negative zero f counts as non-negative.
double sign_of(double x, double f) { return f >= 0.0 ? std::abs(x) : -std::abs(x); }

// Whether x vanishes beside the norm bound of the bidiagonal form. The sum
// is taken in double precision, so x must fall below about 2^-53 of the bound:
// the sweeps go on until the value is far below single-precision rounding.
bool negligible(float x, float bound) { return wide(std::abs(x)) + bound == wide(bound); }

// Rotates the column pair (p, q) over their first `rows` entries:
// (y, z) becomes (y c + z s, z c - y s).
void rotate(float* p, float* q, std::int32_t rows, float c, float s) {
  for (std::int32_t r = 0; r < rows; ++r) {
    const double y = p[r];
    const double z = q[r];
    p[r] = static_cast<float>(y * c + z * s);
    q[r] = static_cast<float>(z * c - y * s);
  }
}

}  // namespace

float pairnorm(float a, float b) {
  const float p = std::abs(a);
  const float q = std::abs(b);
  // Dividing by the larger magnitude keeps the squared ratio at most 1.
  if (p > q) {
    const double r = wide(q) / p;
    return static_cast<float>(p * std::sqrt(1.0 + r * r));
  }
  if (q == 0.0f) return 0.0f;
  const double r = wide(p) / q;
  return static_cast<float>(q * std::sqrt(1.0 + r * r));
}

// Runs once per run, on up to 1000 x 31: about 9 ms there (bench/numeric,
// AMD EPYC, GCC 12 -O3). Every sum keeps its order, so each inner loop is one
// serial chain of double additions rounded to single precision; the loops
// walk columns where the algorithm allows.
std::int32_t svdcmp(MatrixView<float> a, std::span<float> w, MatrixView<float> v) {
  const std::int32_t m = a.rows;
  const std::int32_t n = a.cols;
  assert(n >= 0 && n <= kMaxSvdColumns);
  assert(a.ld >= std::max(m, n) && v.ld >= n && v.cols >= n);
  assert(w.size() >= static_cast<std::size_t>(n));

  // Superdiagonal of the bidiagonal form; e[0] stays zero throughout.
  std::array<float, kMaxSvdColumns> e{};
  float g = 0.0f;
  float scale = 0.0f;
  float anorm = 0.0f;
  std::int32_t unconverged = 0;

  // Householder reduction to upper bidiagonal form. Each reflection is built
  // from its vector divided by the sum of magnitudes, so the squares summed
  // for its length cannot overflow.
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t l = i + 1;
    e[i] = static_cast<float>(wide(scale) * g);
    g = 0.0f;
    scale = 0.0f;
    float s = 0.0f;
    if (i < m) {
      float* ci = a.column(i);
      for (std::int32_t k = i; k < m; ++k) {
        scale = static_cast<float>(wide(scale) + std::abs(ci[k]));
      }
      if (scale != 0.0f) {
        for (std::int32_t k = i; k < m; ++k) {
          ci[k] = static_cast<float>(wide(ci[k]) / scale);
          s = static_cast<float>(s + wide(ci[k]) * ci[k]);
        }
        float f = ci[i];
        g = static_cast<float>(-sign_of(std::sqrt(wide(s)), f));
        const float h = static_cast<float>(wide(f) * g - s);
        ci[i] = static_cast<float>(wide(f) - g);
        for (std::int32_t j = l; j < n; ++j) {
          float* cj = a.column(j);
          s = 0.0f;
          for (std::int32_t k = i; k < m; ++k) s = static_cast<float>(s + wide(ci[k]) * cj[k]);
          f = static_cast<float>(wide(s) / h);
          for (std::int32_t k = i; k < m; ++k) cj[k] = static_cast<float>(cj[k] + wide(f) * ci[k]);
        }
        for (std::int32_t k = i; k < m; ++k) ci[k] = static_cast<float>(wide(ci[k]) * scale);
      }
    }
    w[i] = static_cast<float>(wide(scale) * g);
    g = 0.0f;
    scale = 0.0f;
    s = 0.0f;
    if (i < m && i != n - 1) {
      for (std::int32_t k = l; k < n; ++k) {
        scale = static_cast<float>(wide(scale) + std::abs(a(i, k)));
      }
      if (scale != 0.0f) {
        for (std::int32_t k = l; k < n; ++k) {
          a(i, k) = static_cast<float>(wide(a(i, k)) / scale);
          s = static_cast<float>(s + wide(a(i, k)) * a(i, k));
        }
        const float f = a(i, l);
        g = static_cast<float>(-sign_of(std::sqrt(wide(s)), f));
        const float h = static_cast<float>(wide(f) * g - s);
        a(i, l) = static_cast<float>(wide(f) - g);
        for (std::int32_t k = l; k < n; ++k) e[k] = static_cast<float>(wide(a(i, k)) / h);
        for (std::int32_t j = l; j < m; ++j) {
          s = 0.0f;
          for (std::int32_t k = l; k < n; ++k) s = static_cast<float>(s + wide(a(j, k)) * a(i, k));
          for (std::int32_t k = l; k < n; ++k) {
            a(j, k) = static_cast<float>(a(j, k) + wide(s) * e[k]);
          }
        }
        for (std::int32_t k = l; k < n; ++k) a(i, k) = static_cast<float>(wide(a(i, k)) * scale);
      }
    }
    // The bound is the largest row magnitude of the bidiagonal form. A NaN
    // term leaves it as it was, so the split search below always ends.
    anorm = std::max(anorm, static_cast<float>(wide(std::abs(w[i])) + std::abs(e[i])));
  }

  // Accumulate the right-hand transformations into V, last one first.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const std::int32_t l = i + 1;
    if (l < n) {
      g = e[l];
      if (g != 0.0f) {
        float* vi = v.column(i);
        // Two divisions rather than one by the product A(i,l) g, which
        // could underflow.
        for (std::int32_t j = l; j < n; ++j) {
          vi[j] = static_cast<float>(wide(a(i, j)) / a(i, l) / g);
        }
        for (std::int32_t j = l; j < n; ++j) {
          float* vj = v.column(j);
          float s = 0.0f;
          for (std::int32_t k = l; k < n; ++k) s = static_cast<float>(s + wide(a(i, k)) * vj[k]);
          for (std::int32_t k = l; k < n; ++k) vj[k] = static_cast<float>(vj[k] + wide(s) * vi[k]);
        }
      }
      for (std::int32_t j = l; j < n; ++j) {
        v(i, j) = 0.0f;
        v(j, i) = 0.0f;
      }
    }
    v(i, i) = 1.0f;
  }

  // Accumulate the left-hand transformations in place. This runs over all n
  // columns even when m < n: the rows below m are the caller's zero rows.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const std::int32_t l = i + 1;
    float* ci = a.column(i);
    g = w[i];
    for (std::int32_t j = l; j < n; ++j) a(i, j) = 0.0f;
    if (g != 0.0f) {
      g = static_cast<float>(1.0 / g);
      for (std::int32_t j = l; j < n; ++j) {
        float* cj = a.column(j);
        float s = 0.0f;
        for (std::int32_t k = l; k < m; ++k) s = static_cast<float>(s + wide(ci[k]) * cj[k]);
        const float f = static_cast<float>(wide(s) / ci[i] * g);
        for (std::int32_t k = i; k < m; ++k) cj[k] = static_cast<float>(cj[k] + wide(f) * ci[k]);
      }
      for (std::int32_t j = i; j < m; ++j) ci[j] = static_cast<float>(wide(ci[j]) * g);
    } else {
      for (std::int32_t j = i; j < m; ++j) ci[j] = 0.0f;
    }
    ci[i] = static_cast<float>(wide(ci[i]) + 1.0);
  }

  // Diagonalise the bidiagonal form, settling the singular values from the
  // last one up. Each sweep chases the bulge of an implicit QR step whose
  // shift comes from the trailing 2 x 2 block.
  for (std::int32_t k = n - 1; k >= 0; --k) {
    for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
      // Find the top l of the unreduced block ending at k. e[0] is zero, so
      // reaching l = 0 is a split there.
      std::int32_t l = k;
      bool cancel = false;
      for (; l > 0; --l) {
        if (negligible(e[l], anorm)) break;
        if (negligible(w[l - 1], anorm)) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // A zero diagonal value above the block: rotate the superdiagonal
        // entries of the block away against row l - 1.
        float c = 0.0f;
        float s = 1.0f;
        for (std::int32_t i = l; i <= k; ++i) {
          const float f = static_cast<float>(wide(s) * e[i]);
          e[i] = static_cast<float>(wide(c) * e[i]);
          if (negligible(f, anorm)) break;
          const float gi = w[i];
          float h = pairnorm(f, gi);
          w[i] = h;
          h = static_cast<float>(1.0 / h);
          c = static_cast<float>(wide(gi) * h);
          s = static_cast<float>(-wide(f) * h);
          rotate(a.column(l - 1), a.column(i), m, c, s);
        }
      }
      float z = w[k];
      if (l == k) {
        // Converged: singular values are returned non-negative.
        if (z < 0.0f) {
          w[k] = -z;
          float* vk = v.column(k);
          for (std::int32_t r = 0; r < n; ++r) vk[r] = -vk[r];
        }
        break;
      }
      // The last sweep still runs; the value keeps what it leaves.
      if (sweep == kMaxSweeps) ++unconverged;

      float x = w[l];
      float y = w[k - 1];
      g = e[k - 1];
      float h = e[k];
      float f = static_cast<float>(((wide(y) - z) * (wide(y) + z) + (wide(g) - h) * (wide(g) + h)) /
                                   (2.0 * h * y));
      g = pairnorm(f, 1.0f);
      f = static_cast<float>(
          ((wide(x) - z) * (wide(x) + z) + h * (y / (wide(f) + sign_of(g, f)) - h)) / x);

      float c = 1.0f;
      float s = 1.0f;
      for (std::int32_t j = l; j < k; ++j) {
        const std::int32_t i = j + 1;
        g = e[i];
        y = w[i];
        h = static_cast<float>(wide(s) * g);
        g = static_cast<float>(wide(c) * g);
        z = pairnorm(f, h);
        e[j] = z;
        c = static_cast<float>(wide(f) / z);
        s = static_cast<float>(wide(h) / z);
        f = static_cast<float>(wide(x) * c + wide(g) * s);
        g = static_cast<float>(wide(g) * c - wide(x) * s);
        h = static_cast<float>(wide(y) * s);
        y = static_cast<float>(wide(y) * c);
        rotate(v.column(j), v.column(i), n, c, s);
        z = pairnorm(f, h);
        w[j] = z;
        // A zero z keeps the rotation just used rather than dividing by it.
        if (z != 0.0f) {
          z = static_cast<float>(1.0 / z);
          c = static_cast<float>(wide(f) * z);
          s = static_cast<float>(wide(h) * z);
        }
        f = static_cast<float>(wide(c) * g + wide(s) * y);
        x = static_cast<float>(wide(c) * y - wide(s) * g);
        rotate(a.column(j), a.column(i), m, c, s);
      }
      e[l] = 0.0f;
      e[k] = f;
      w[k] = x;
    }
  }
  return unconverged;
}

}  // namespace numeric
