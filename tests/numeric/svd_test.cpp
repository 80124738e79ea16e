#include "numeric/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dense.h"

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info,
                        std::size_t jobu_len, std::size_t jobvt_len);

namespace {

struct Factors {
  Dense u;
  std::vector<float> w;
  Dense v;
  std::int32_t unconverged;  // singular values given up on after 30 sweeps
};

Factors decompose(Dense a) {
  Factors f{a, std::vector<float>(static_cast<std::size_t>(a.n)), Dense(a.n, a.n), 0};
  f.unconverged = numeric::svdcmp(f.u.view(), f.w, f.v.view());
  return f;
}

// Singular values of the same (single-precision) entries by LAPACK in
// double precision, descending, min(m, n) of them.
std::vector<double> lapack_singular_values(Dense& a) {
  int m = a.m;
  int n = a.n;
  std::vector<double> copy(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) copy[static_cast<std::size_t>(j * m + i)] = a(i, j);
  std::vector<double> s(static_cast<std::size_t>(std::min(m, n)));
  int lda = std::max(m, 1);
  int one = 1;
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  dgesvd_("N", "N", &m, &n, copy.data(), &lda, s.data(), nullptr, &one, nullptr, &one, &query,
          &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_("N", "N", &m, &n, copy.data(), &lda, s.data(), nullptr, &one, nullptr, &one, work.data(),
          &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return s;
}

// Largest |U diag(w) V^T - A| over the m rows, in double precision.
double reconstruction_error(Factors& f, Dense& a) {
  double worst = 0.0;
  for (std::int32_t i = 0; i < a.m; ++i) {
    for (std::int32_t j = 0; j < a.n; ++j) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < a.n; ++k) {
        sum += static_cast<double>(f.u(i, k)) * f.w[static_cast<std::size_t>(k)] * f.v(j, k);
      }
      worst = std::max(worst, std::abs(sum - a(i, j)));
    }
  }
  return worst;
}

// Largest |Q^T Q - I| over the first `cols` columns of the first `rows` rows.
double orthogonality_error(Dense& q, std::int32_t rows, std::int32_t cols) {
  double worst = 0.0;
  for (std::int32_t j = 0; j < cols; ++j) {
    for (std::int32_t k = 0; k < cols; ++k) {
      double dot = 0.0;
      for (std::int32_t i = 0; i < rows; ++i) dot += static_cast<double>(q(i, j)) * q(i, k);
      worst = std::max(worst, std::abs(dot - (j == k ? 1.0 : 0.0)));
    }
  }
  return worst;
}

enum class Shape { uniform, design, rank_deficient, graded };

Dense random_matrix(std::int32_t m, std::int32_t n, Shape shape, std::mt19937& gen) {
  Dense a = uniform_matrix(m, n, gen);
  switch (shape) {
    case Shape::uniform:
      break;
    case Shape::design:  // the program's design table: intercept, then traits
      for (std::int32_t i = 0; i < m; ++i) a(i, 0) = 1.0f;
      break;
    case Shape::rank_deficient:  // last column repeats the first
      for (std::int32_t i = 0; i < m; ++i) a(i, n - 1) = a(i, 0);
      break;
    case Shape::graded:  // column scales from 1e-3 to 1e3
      for (std::int32_t j = 0; j < n; ++j) {
        const double scale = std::pow(10.0, -3.0 + 6.0 * j / std::max(n - 1, 1));
        for (std::int32_t i = 0; i < m; ++i) a(i, j) = static_cast<float>(a(i, j) * scale);
      }
      break;
  }
  return a;
}

// The sanitizer build runs fewer and smaller matrices.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepMatrices = 40;
constexpr std::int32_t kSweepMaxRows = 200;
#else
constexpr int kSweepMatrices = 300;
constexpr std::int32_t kSweepMaxRows = 1000;
#endif

// Errors allowed, in units of 2^-24 sqrt(m) times the largest singular
// value. Each of the up to 31 values takes two or three single-precision QR
// sweeps over its whole block, more than a float negligibility test would
// need, so near-square matrices reach about a dozen units.
constexpr double kUnits = 32.0;

TEST(Svdcmp, AgreesWithLapackOnRandomMatrices) {
  std::mt19937 gen(20240611);
  const Shape shapes[] = {Shape::uniform, Shape::design, Shape::rank_deficient, Shape::graded};
  for (int c = 0; c < kSweepMatrices; ++c) {
    // Rows log-uniform over 1..max, a few of them fewer than the columns;
    // every tenth matrix has the program's full size.
    std::int32_t m = static_cast<std::int32_t>(std::exp(
        std::log(static_cast<double>(kSweepMaxRows)) * static_cast<double>(gen() >> 8) * 0x1p-24));
    std::int32_t n = 1 + static_cast<std::int32_t>(gen() % 31);
    if (c % 10 == 0) {
      m = kSweepMaxRows;
      n = 31;
    }
    m = std::max(m, 1);
    const Shape shape = shapes[c % 4];
    SCOPED_TRACE("matrix " + std::to_string(c) + ": " + std::to_string(m) + " x " +
                 std::to_string(n) + ", shape " + std::to_string(c % 4));
    Dense a = random_matrix(m, n, shape, gen);
    Factors f = decompose(a);
    // Negligible means below 2^-53 of the norm bound, under the rounding
    // noise of single-precision sweeps on the smallest of six decades of
    // column scales: such a value may use up its sweeps, but it still agrees.
    if (shape != Shape::graded) {
      EXPECT_EQ(f.unconverged, 0);
    }

    std::vector<double> expected = lapack_singular_values(a);
    std::vector<float> got = f.w;
    std::sort(got.begin(), got.end(), std::greater<>());
    const double wmax = expected.empty() ? 0.0 : expected[0];
    const double tol = kUnits * 0x1p-24 * std::sqrt(static_cast<double>(m)) * wmax;
    for (std::size_t j = 0; j < got.size(); ++j) {
      if (f.unconverged == 0) {
        EXPECT_GE(got[j], 0.0f);
      }
      const double want = j < expected.size() ? expected[j] : 0.0;
      EXPECT_NEAR(got[j], want, tol) << "singular value " << j;
    }
    EXPECT_LE(reconstruction_error(f, a), tol);
    EXPECT_LE(orthogonality_error(f.v, n, n), kUnits * 0x1p-24 * std::sqrt(static_cast<double>(n)));
    if (m >= n) {
      EXPECT_LE(orthogonality_error(f.u, m, n),
                kUnits * 0x1p-24 * std::sqrt(static_cast<double>(m)));
    }
  }
}

TEST(Svdcmp, ZeroMatrixGivesIdentityFactors) {
  Dense a(4, 3);
  Factors f = decompose(a);
  for (std::int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(f.w[static_cast<std::size_t>(j)], 0.0f);
    for (std::int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(f.u(i, j), i == j ? 1.0f : 0.0f) << i << "," << j;
    for (std::int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(f.v(i, j), i == j ? 1.0f : 0.0f) << i << "," << j;
  }
}

TEST(Svdcmp, DiagonalMatrixSignsFollowTheEntries) {
  // A positive entry gives U(i,i) = V(i,i) = -1, a negative one U(i,i) = -1
  // and V(i,i) = +1, a zero one U(i,i) = V(i,i) = +1.
  const float d[] = {3.0f, -2.0f, 0.0f, 0.5f};
  Dense a(4, 4);
  for (std::int32_t i = 0; i < 4; ++i) a(i, i) = d[i];
  Factors f = decompose(a);
  for (std::int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("d = " + std::to_string(d[i]));
    EXPECT_EQ(f.w[static_cast<std::size_t>(i)], std::abs(d[i]));
    EXPECT_EQ(f.u(i, i), d[i] != 0.0f ? -1.0f : 1.0f);
    EXPECT_EQ(f.v(i, i), d[i] > 0.0f ? -1.0f : 1.0f);
    for (std::int32_t j = 0; j < 4; ++j) {
      if (j == i) continue;
      EXPECT_EQ(f.u(i, j), 0.0f);
      EXPECT_EQ(f.v(i, j), 0.0f);
    }
  }
}

TEST(Svdcmp, SingleColumnSignRule) {
  struct Case {
    const char* name;
    std::vector<float> column;
    float v;  // V(1,1); U is v times the column over its length
  };
  const Case cases[] = {
      {"positive head", {3.0f, 4.0f}, -1.0f},
      {"negative head", {-3.0f, 4.0f}, 1.0f},
      {"negative zero head", {-0.0f, 2.0f}, -1.0f},
      {"one row", {-7.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = static_cast<std::int32_t>(c.column.size());
    Dense a(m, 1);
    double length = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
      a(i, 0) = c.column[static_cast<std::size_t>(i)];
      length += static_cast<double>(a(i, 0)) * a(i, 0);
    }
    length = std::sqrt(length);
    Factors f = decompose(a);
    EXPECT_FLOAT_EQ(f.w[0], static_cast<float>(length));
    EXPECT_EQ(f.v(0, 0), c.v);
    for (std::int32_t i = 0; i < m; ++i) {
      EXPECT_NEAR(f.u(i, 0), c.v * a(i, 0) / length, 1e-7) << "row " << i;
    }
  }
}

TEST(Svdcmp, ZeroColumnGivesZeroSingularValue) {
  // A zero first column goes through the cancellation of a zero diagonal
  // entry; the other positions through the ordinary sweeps.
  for (std::int32_t zero_col = 0; zero_col < 4; ++zero_col) {
    SCOPED_TRACE("zero column " + std::to_string(zero_col));
    std::mt19937 gen(7);
    Dense a = random_matrix(6, 4, Shape::uniform, gen);
    for (std::int32_t i = 0; i < 6; ++i) a(i, zero_col) = 0.0f;
    Factors f = decompose(a);
    EXPECT_EQ(f.unconverged, 0);
    const float smallest = *std::min_element(f.w.begin(), f.w.end());
    if (zero_col == 0) {
      EXPECT_EQ(smallest, 0.0f);  // no reflection of column 1, so w(1) is 0 exactly
    } else {
      EXPECT_LE(smallest, 4 * 0x1p-24f * *std::max_element(f.w.begin(), f.w.end()));
    }
    EXPECT_LE(reconstruction_error(f, a), 1e-6);
  }
}

TEST(Svdcmp, FewerRowsThanColumnsFactorsTheRowsGiven) {
  Dense a(1, 3);
  a(0, 0) = 1.0f;
  a(0, 1) = 2.0f;
  a(0, 2) = 3.0f;
  Factors f = decompose(a);
  std::vector<float> w = f.w;
  std::sort(w.begin(), w.end(), std::greater<>());
  EXPECT_FLOAT_EQ(w[0], std::sqrt(14.0f));
  EXPECT_LT(w[1], 1e-20f);
  EXPECT_LT(w[2], 1e-20f);
  EXPECT_LE(reconstruction_error(f, a), 1e-6);
}

TEST(Svdcmp, CountsTheValuesThatUseUpTheirSweeps) {
  // A NaN entry spreads through the reduction, and NaN never passes the
  // negligibility test: every value but the first takes all 30 sweeps, and
  // the first has nothing above it to split from.
  for (std::int32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Dense a(n, n);
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < n; ++i) a(i, j) = static_cast<float>(1 + i + 2 * j);
    a(0, 0) = std::nanf("");
    EXPECT_EQ(decompose(a).unconverged, n - 1);
  }
}

TEST(Pairnorm, LengthOfPair) {
  struct Case {
    float a, b, expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {3.0f, 4.0f, 5.0f},
      {-3.0f, 4.0f, 5.0f},
      {4.0f, -3.0f, 5.0f},
      {0.0f, -2.5f, 2.5f},
      {-1.5f, 0.0f, 1.5f},
      {2e38f, 1e38f, static_cast<float>(std::hypot(2e38, 1e38))},
      {1e-30f, 1e-30f, static_cast<float>(std::hypot(1e-30, 1e-30))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    EXPECT_FLOAT_EQ(numeric::pairnorm(c.a, c.b), c.expected);
  }
}

}  // namespace
