#include "numeric/lsq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dense.h"
#include "numeric/svd.h"

namespace {

constexpr float kTolerance = 1.0e-6f;  // the program's edit tolerance

// The factors of one matrix, as the program keeps them for all its solves.
struct Factored {
  Dense u;
  std::vector<float> w;
  Dense v;

  explicit Factored(Dense a) : u(std::move(a)), w(static_cast<std::size_t>(u.n)), v(u.n, u.n) {
    EXPECT_EQ(numeric::svdcmp(u.view(), w, v.view()), 0);
  }
  std::vector<float> solve(const std::vector<double>& b, bool edit) {
    std::vector<float> x(static_cast<std::size_t>(u.n));
    numeric::svsolve(u.view(), w, v.view(), b, x, edit, kTolerance);
    return x;
  }
};

// b = A c in double precision from the single-precision entries.
std::vector<double> times(Dense& a, const std::vector<double>& c) {
  std::vector<double> b(static_cast<std::size_t>(a.m), 0.0);
  for (std::int32_t j = 0; j < a.n; ++j)
    for (std::int32_t i = 0; i < a.m; ++i)
      b[static_cast<std::size_t>(i)] += a(i, j) * c[static_cast<std::size_t>(j)];
  return b;
}

TEST(Svedit, ZeroesBelowThresholdAndKeepsEqual) {
  // 1e-6 x 10 x 50 rows: the threshold is 5.0e-4 in single precision.
  std::vector<float> w = {4.9e-4f, 10.0f, 5.0e-4f, 0.0f, 3.0f};
  numeric::svedit(w, 50, kTolerance);
  EXPECT_EQ(w, (std::vector<float>{0.0f, 10.0f, 5.0e-4f, 0.0f, 3.0f}));
}

TEST(Svsolve, EditFlagDecidesWhichDirectionsCount) {
  // Hand-made factors U = first columns of I, V = I: x(j) = b(j) / w(j),
  // except where w(j) is zero.
  struct Case {
    const char* name;
    std::vector<float> w;
    bool edit;
    std::vector<float> w_after;
    std::vector<float> x;
  };
  const Case cases[] = {
      {"edit removes the small value",
       {10.0f, 4.9e-4f, 0.0f},
       true,
       {10.0f, 0.0f, 0.0f},
       {0.1f, 0.0f, 0.0f}},
      {"no edit keeps it, skips the zero",
       {10.0f, 4.9e-4f, 0.0f},
       false,
       {10.0f, 4.9e-4f, 0.0f},
       {0.1f, static_cast<float>(1.0 / 4.9e-4f), 0.0f}},
      {"all zero gives zero", {0.0f, 0.0f, 0.0f}, true, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dense u(50, 3);
    Dense v(3, 3);
    for (std::int32_t j = 0; j < 3; ++j) u(j, j) = v(j, j) = 1.0f;
    std::vector<double> b(50, 1.0);
    std::vector<float> w = c.w;
    std::vector<float> x(3, -1.0f);
    numeric::svsolve(u.view(), w, v.view(), b, x, c.edit, kTolerance);
    EXPECT_EQ(w, c.w_after);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(x[j], c.x[j]) << "x(" << j << ")";
  }
}

TEST(Svsolve, ReproducesExactCombination) {
  std::mt19937 gen(11);
  Dense a = uniform_matrix(40, 5, gen);
  const std::vector<double> c = {0.5, -1.25, 2.0, 0.75, -3.0};
  const std::vector<double> b = times(a, c);
  Factored f(a);
  const std::vector<float> x = f.solve(b, true);
  for (std::size_t j = 0; j < c.size(); ++j) EXPECT_NEAR(x[j], c[j], 1e-5) << "x(" << j << ")";
}

TEST(Svsolve, DuplicateColumnsShareTheCoefficient) {
  // Intercept and the same trait twice: b = 1 + 2 t has the minimum-norm
  // solution (1, 1, 1).
  std::mt19937 gen(5);
  Dense a(30, 3);
  for (std::int32_t i = 0; i < 30; ++i) {
    a(i, 0) = 1.0f;
    a(i, 1) = a(i, 2) = uniform(gen);
  }
  const std::vector<double> b = times(a, {1.0, 2.0, 0.0});
  Factored f(a);
  const std::vector<float> x = f.solve(b, true);
  EXPECT_EQ(std::count(f.w.begin(), f.w.end(), 0.0f), 1);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(x[j], 1.0f, 1e-5) << "x(" << j << ")";
}

TEST(Svsolve, RepeatedSolveMatchesFreshFactors) {
  // The first solve edits w; the second must find nothing more to edit and
  // give exactly what a solve on freshly computed factors gives.
  std::mt19937 gen(3);
  Dense a = uniform_matrix(25, 4, gen);
  for (std::int32_t i = 0; i < 25; ++i) a(i, 3) = a(i, 1);
  std::vector<double> b1(25), b2(25);
  for (std::size_t i = 0; i < 25; ++i) {
    b1[i] = uniform(gen);
    b2[i] = uniform(gen);
  }
  Factored shared(a);
  shared.solve(b1, true);
  const std::vector<float> w_edited = shared.w;
  ASSERT_EQ(std::count(w_edited.begin(), w_edited.end(), 0.0f), 1);
  const std::vector<float> x2 = shared.solve(b2, true);
  EXPECT_EQ(shared.w, w_edited);

  Factored fresh(a);
  EXPECT_EQ(fresh.solve(b2, true), x2);
}

}  // namespace
