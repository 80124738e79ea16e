// The exact solver's kernels against the plain scalar loops they stand
// for, bit for bit, for each kernel this processor runs: over sizes that
// leave every kind of partial block and tile, states of probability 0,
// states below the double range and states off the support, the face
// search's loops too; and the whole fit through each kernel.

#include "maxent/newton_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "detmath/exp_log.h"
#include "maxent/newton_solver.h"
#include "support/fit_problem.h"

namespace {

using maxent::Kernel;
using maxent::detail::round_up;

// Its negative is the logarithm of probability 0, held by padding and by states off the support;
// it also starts the running maximum, and the positive value the running minimum.
constexpr double kInf = std::numeric_limits<double>::infinity();

std::size_t size(std::int32_t n) { return static_cast<std::size_t>(n); }

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ, while two NaNs of the same
// pattern match.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One set of kernel inputs of S states and n columns: the table with its
// two copies, and per state (padded) the weights of the support and
// probabilities, a share of them 0, with their logarithms.
struct Inputs {
  std::int32_t S;
  std::int32_t n;
  // S rounded up to a multiple of kStateBlock, so with blocks of 16, 17 states give 32. The
  // kernels take this count, so the per-state arrays must have this length.
  std::int32_t padded;
  std::vector<float> columns;  ///< S x n, by columns
  // Storage for the two table copies. It is a member so that it lives as long as t, through which
  // the kernels receive the table.
  std::vector<double> by_state, by_constraint;
  maxent::detail::Tables t;
  std::vector<double> weight, p, log_p;

  Inputs(std::mt19937_64& gen, std::int32_t states, std::int32_t n_cols)
      : S(states), n(n_cols), padded(round_up(states, maxent::detail::kStateBlock)) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    columns.resize(size(S) * size(n));
    for (float& c : columns) c = static_cast<float>(unit(gen) < 0.1 ? 0.0 : 4.0 * unit(gen));
    by_state.resize(size(padded) * size(round_up(n, maxent::detail::kConstraintBlock)));
    by_constraint.resize(size(padded) * size(n));
    t = maxent::detail::copy_tables({columns.data(), S, n, S}, S, n, by_state.data(),
                                    by_constraint.data());
    // Padding gets the values of a state off the support (weight 0, probability 0, logarithm minus
    // infinity), so it must leave every sum and extreme unchanged.
    weight.assign(size(padded), 0.0);
    p.assign(size(padded), 0.0);
    log_p.assign(size(padded), -kInf);
    for (std::int32_t j = 0; j < S; ++j) {
      // One draw picks the kind of state: under 0.1 it is off the support, from 0.1 to 0.2 it is
      // on the support with probability 0 but a finite logarithm, and otherwise its probability is
      // positive.
      const double draw = unit(gen);
      if (draw < 0.1) continue;  // off the support
      weight[size(j)] = 0.5 + unit(gen);
      if (draw < 0.2) {
        // The value is at most -750, and e^-750 is smaller than the smallest subnormal double
        // (about e^-745), so leaving p at 0 agrees with this logarithm.
        log_p[size(j)] = -800.0 * unit(gen) - 750.0;  // below the double range
      } else {
        p[size(j)] = unit(gen) / S;
        log_p[size(j)] = std::log(p[size(j)]);
      }
    }
  }
  // Reads the original unpadded table, where column i starts at i * S. The plain loops use it
  // instead of the copies, so a mistake in copying shows up as a mismatch too.
  double c(std::int32_t j, std::int32_t i) const {
    return static_cast<double>(columns[size(i) * size(S) + size(j)]);
  }
};

// Sizes around the blocks of states (16), of the Hessian (32) and the
// tiles of columns (4 and 8).
struct Size {
  std::int32_t S;
  std::int32_t n;
};
constexpr Size kSizes[] = {{1, 1},  {7, 3},    {16, 4},   {17, 5},   {63, 8},
                           {65, 9}, {129, 12}, {200, 17}, {333, 30}, {1000, 30}};

const maxent::detail::NewtonOps& ops_of(Kernel kernel) {
  return kernel == Kernel::avx2 ? maxent::detail::kAvx2NewtonOps
                                : maxent::detail::kBaselineNewtonOps;
}

class NewtonKernel : public testing::TestWithParam<Kernel> {
 protected:
  // Skipping in SetUp keeps the test body from running, so no instruction the processor lacks is
  // executed.
  void SetUp() override {
    if (!maxent::kernel_supported(GetParam())) GTEST_SKIP() << "processor lacks this kernel";
  }
  const maxent::detail::NewtonOps& ops() const { return ops_of(GetParam()); }
};

// Floating-point addition depends on its order, so bit equality requires the kernel to add the
// states in increasing order however it splits them into blocks. Just the lower triangle, k <= i,
// is compared.
TEST_P(NewtonKernel, HessianIsTheOrderedSumOverStatesOfPositiveProbability) {
  std::mt19937_64 gen(1);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.S << " x " << s.n);
    const Inputs in(gen, s.S, s.n);
    const std::int32_t stride = in.t.row_stride;
    std::vector<double> mean(size(stride), 0.0);
    // These are arbitrary centres, not the means under p: the kernel has to subtract whatever it
    // is given. Entries from n up to the stride stay 0.
    for (std::int32_t i = 0; i < s.n; ++i) mean[size(i)] = 1.0 + 0.25 * i;
    std::vector<double> scratch(2 * size(maxent::detail::kHessianBlock) * size(stride));
    // Starting from NaN exposes a lower-triangle entry that the kernel leaves unwritten or adds to
    // without first clearing it.
    std::vector<double> h(size(stride) * size(stride), std::nan(""));
    ops().hessian(in.t, in.p.data(), mean.data(), scratch.data(), h.data());
    for (std::int32_t i = 0; i < s.n; ++i) {
      for (std::int32_t k = 0; k <= i; ++k) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < s.S; ++j) {
          const double pj = in.p[size(j)];
          if (pj == 0.0) continue;
          // The probability multiplies the row's deviation first. Grouping the product differently
          // could round differently and break the bit comparison.
          const double a = pj * (in.c(j, i) - mean[size(i)]);
          sum = sum + a * (in.c(j, k) - mean[size(k)]);
        }
        ASSERT_TRUE(same_bits(h[size(i * stride + k)], sum)) << "H(" << i << ", " << k << ")";
      }
    }
  }
}

TEST_P(NewtonKernel, ProbabilitiesAreTheShiftedExponentialsNormalised) {
  std::mt19937_64 gen(2);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.S << " x " << s.n);
    Inputs in(gen, s.S, s.n);
    std::vector<double> lambda(size(s.n)), log_weight(size(in.padded));
    // Multipliers run from -20 to 19.96. With values up to 4 in 30 columns an exponent can
    // approach 2400 in size, far past the 709 or so where exp overflows, so the shift by the
    // largest exponent is really needed.
    for (double& l : lambda) l = 40.0 * (static_cast<double>(gen() % 1000) / 1000.0 - 0.5);
    // The three calls form a chain: the logarithms feed the exponentials, whose unnormalised
    // output in p and log_p is then finished in place by normalise.
    ops().logarithms(in.padded, in.weight.data(), log_weight.data());
    double top = 0.0;
    const double total = ops().exponentials(in.t, lambda.data(), log_weight.data(),
                                            in.weight.data(), in.p.data(), in.log_p.data(), &top);
    // Undoes the shift, as ln(sum of e^v) = top + ln(sum of e^(v - top)). Two exponents of 1000
    // give top 1000, total 2 and a logarithm of about 1000.69.
    const double log_total = top + detmath::log(total);
    const double smallest = ops().normalise(in.padded, in.weight.data(), total, log_total,
                                            in.p.data(), in.log_p.data());

    std::vector<double> v(size(s.S), -kInf);
    // If no state is on the support, the expected results are a top of minus infinity, a total of
    // 0 and a smallest probability of plus infinity.
    double plain_top = -kInf;
    for (std::int32_t j = 0; j < s.S; ++j) {
      if (in.weight[size(j)] == 0.0) continue;
      double eta = 0.0;
      for (std::int32_t i = 0; i < s.n; ++i) eta = eta + lambda[size(i)] * in.c(j, i);
      v[size(j)] = detmath::log(in.weight[size(j)]) + eta;
      plain_top = std::max(plain_top, v[size(j)]);
    }
    // This needs a second pass, because the shift is known only once every exponent has been seen.
    double plain_total = 0.0;
    for (std::int32_t j = 0; j < s.S; ++j) {
      if (in.weight[size(j)] > 0.0)
        plain_total = plain_total + detmath::exp(v[size(j)] - plain_top);
    }
    ASSERT_TRUE(same_bits(top, plain_top) && same_bits(total, plain_total));
    double plain_smallest = kInf;
    for (std::int32_t j = 0; j < s.S; ++j) {
      const bool support = in.weight[size(j)] > 0.0;
      const double pj = support ? detmath::exp(v[size(j)] - plain_top) / plain_total : 0.0;
      // Taken from the exponent, not from ln(pj), so it stays finite when pj underflows to 0.
      const double log_pj = support ? v[size(j)] - log_total : -kInf;
      if (support) plain_smallest = std::min(plain_smallest, pj);
      ASSERT_TRUE(same_bits(in.p[size(j)], pj) && same_bits(in.log_p[size(j)], log_pj))
          << "state " << j;
    }
    EXPECT_TRUE(same_bits(smallest, plain_smallest));
  }
}

TEST_P(NewtonKernel, DualChangeIsTheOrderedSumOfItsTerms) {
  // Shifts small enough for the series of e^x - 1 and large enough for its
  // difference; halved steps; a state off the support whose shift would
  // overflow stays out, one on it makes the step too long.
  std::mt19937_64 gen(3);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.S << " x " << s.n);
    Inputs in(gen, s.S, s.n);
    std::vector<double> d(size(s.n)), targets(size(s.n)), u(size(in.padded));
    for (std::int32_t i = 0; i < s.n; ++i) {
      // Column i is scaled by 2^-(i % 12). As values differ from the target 2 by at most 2, the
      // shifts stay below 12 in size even with 30 columns, well under the limit of 700 passed
      // below.
      d[size(i)] = std::ldexp(static_cast<double>(gen() % 2001) / 1000.0 - 1.0, -(i % 12));
      targets[size(i)] = 2.0;
    }
    ops().shifts(in.t, d.data(), targets.data(), u.data());
    for (std::int32_t j = 0; j < s.S; ++j) {
      double plain = 0.0;
      for (std::int32_t i = 0; i < s.n; ++i) plain = plain + d[size(i)] * (in.c(j, i) - 2.0);
      ASSERT_TRUE(same_bits(u[size(j)], plain)) << "u of state " << j;
    }
    if (in.weight[0] == 0.0) u[0] = 1e6;
    // With shifts below 12, length 2^-30 puts every supported state in the series branch. Length
    // 2^-9 mixes the branches, as x stays below 2^-10 where the shift is below 0.5.
    for (const double length : {1.0, 0x1p-9, 0x1p-30}) {
      // Starts true so that the kernel has to clear it; the overlong case further down starts from
      // false for the opposite reason.
      bool too_long = true;
      const double change = ops().dual_change(in.padded, u.data(), length, in.weight.data(),
                                              in.p.data(), in.log_p.data(), 700.0, &too_long);
      double plain = 0.0;
      for (std::int32_t j = 0; j < s.S; ++j) {
        if (in.weight[size(j)] == 0.0) continue;
        const double x = length * u[size(j)];
        // Near 0, exp(x) - 1 cancels most of its digits, so short steps use the series through x^7
        // / 5040. The cutoff is strict: a size of exactly 2^-10 takes the difference.
        const double em1 =
            std::fabs(x) < 0x1p-10
                ? ((((((1.0 / 5040.0 * x + 1.0 / 720.0) * x + 1.0 / 120.0) * x + 1.0 / 24.0) * x +
                     1.0 / 6.0) *
                        x +
                    0.5) *
                       x +
                   1.0) *
                      x
                : detmath::exp(x) - 1.0;
        // With p at 0 the product would lose the state's contribution, so its new probability is
        // computed from the logarithm. One at -750 shifted by 11 gives e^-739, which is still a
        // nonzero subnormal.
        plain = plain +
                (in.p[size(j)] > 0.0 ? in.p[size(j)] * em1 : detmath::exp(in.log_p[size(j)] + x));
      }
      EXPECT_FALSE(too_long);
      ASSERT_TRUE(same_bits(change, plain))
          << "length " << length << ": " << change << " vs " << plain;
    }
    // Prefers the last state, which lies in the final and often partial block, and falls back to
    // the first. If neither is on the support, the overlong check is skipped.
    const std::size_t on = in.weight[size(s.S - 1)] > 0.0 ? size(s.S - 1) : size(0);
    if (in.weight[on] > 0.0) {
      u[on] = 1e6;
      bool too_long = false;
      ops().dual_change(in.padded, u.data(), 1.0, in.weight.data(), in.p.data(), in.log_p.data(),
                        700.0, &too_long);
      EXPECT_TRUE(too_long);
    }
  }
}

TEST_P(NewtonKernel, FaceSearchLoopsAreTheOrderedSumsOverCoordinates) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.S << " species, " << s.n << " coordinates");
    // Three spare entries follow each coordinate's species, so a kernel that took the stride to be
    // S would read the wrong values.
    const std::int64_t stride = s.S + 3;
    std::vector<double> r(static_cast<std::size_t>(stride) * size(s.n)), q(size(s.n));
    for (double& x : r) x = unit(gen);
    for (double& x : q) x = unit(gen);
    // project_out overwrites r, so the plain loops need the values from before it. For the same
    // reason squared_norms has to run first.
    std::vector<double> plain_r = r, sum(size(s.S)), c(size(s.S)), left(size(s.S));
    ops().squared_norms(r.data(), stride, s.S, s.n, sum.data());
    // For r = (3, 4) and q = (1, 0) this gives c = 3, turns r into (0, 4) and leaves 16 of the
    // squared norm 25. Here q is random and not of unit length, as just the arithmetic is
    // compared.
    ops().project_out(r.data(), stride, s.S, s.n, q.data(), c.data(), left.data());
    for (std::int32_t k = 0; k < s.S; ++k) {
      double plain_sum = 0.0, plain_c = 0.0;
      for (std::int32_t a = 0; a < s.n; ++a) {
        const double x = plain_r[size(a) * size(s.S + 3) + size(k)];
        plain_sum = plain_sum + x * x;
        plain_c = plain_c + q[size(a)] * x;
      }
      ASSERT_TRUE(same_bits(sum[size(k)], plain_sum) && same_bits(c[size(k)], plain_c))
          << "species " << k;
      double plain_left = 0.0;
      for (std::int32_t a = 0; a < s.n; ++a) {
        const std::size_t at = size(a) * size(s.S + 3) + size(k);
        const double x = plain_r[at] - plain_c * q[size(a)];
        ASSERT_TRUE(same_bits(r[at], x)) << "species " << k;
        // Summed afresh from the updated entries. Subtracting c squared from the old norm would
        // round differently, and would hold only for q of unit length.
        plain_left = plain_left + x * x;
      }
      ASSERT_TRUE(same_bits(left[size(k)], plain_left)) << "species " << k;
    }
  }
}

TEST_P(NewtonKernel, FitsGiveTheBitsOfTheBaselineKernel) {
  // The dispatch end to end: random problems, and ones whose present
  // species (all on the support) lie at the lowest value of the first
  // column, on the edge.
  std::mt19937_64 gen(4);
  for (std::int32_t k = 0; k < 6; ++k) {
    FitProblem problem = random_problem(gen, static_cast<std::int32_t>(5 + gen() % 300),
                                        static_cast<std::int32_t>(1 + gen() % 30));
    // Odd problems give the last state value 0 in the first column, all of the abundance it needs
    // to be present, and a positive prior. The loop then removes species with another value there
    // or with prior 0, so at least one species always remains.
    if (k % 2 == 1) {
      problem.at(problem.S - 1, 0) = 0.0f;
      problem.ra[size(problem.S - 1)] = 1.0f;
      problem.prior[size(problem.S - 1)] = 1.0 / problem.S;
      for (std::int32_t j = 0; j < problem.S; ++j) {
        if (problem.table()(j, 0) != 0.0f || problem.prior[size(j)] == 0.0) {
          problem.ra[size(j)] = 0.0f;
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "problem " << k << ": " << problem.S << " x " << problem.n);
    const maxent::SolverSettings settings{maxent::SolverKind::exact, 0.0F, 0, problem.S, problem.n};
    // In the baseline instance both solvers use the same kernel, so that run checks that a fit
    // repeats itself.
    maxent::NewtonSolver baseline(settings, Kernel::baseline);
    maxent::NewtonSolver tested(settings, GetParam());
    const std::span<const double> prior(problem.prior.data(), size(problem.S));
    std::vector<double> p0(size(problem.S)), p1(size(problem.S)), l0(size(problem.S)),
        l1(size(problem.S));
    const maxent::FitOutcome a = baseline.fit(problem.table(), problem.ra, prior, p0, l0);
    const maxent::FitOutcome b = tested.fit(problem.table(), problem.ra, prior, p1, l1);
    // Guards against a hollow match in which both fits end before doing a pass.
    EXPECT_GT(a.passes(), 0);
    EXPECT_EQ(a.passes(), b.passes());
    EXPECT_EQ(baseline.trace().trials, tested.trace().trials);
    EXPECT_EQ(a.boundary, b.boundary);
    if (k % 2 == 1) {
      EXPECT_TRUE(a.boundary);
    }
    EXPECT_TRUE(same_bits(a.constraint_error, b.constraint_error));
    for (std::size_t j = 0; j < p0.size(); ++j) {
      ASSERT_TRUE(same_bits(p0[j], p1[j]) && same_bits(l0[j], l1[j])) << "state " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, NewtonKernel, testing::Values(Kernel::baseline, Kernel::avx2),
                         [](const testing::TestParamInfo<Kernel>& param) {
                           // These become test name suffixes, which must be unique and made of
                           // letters, digits or underscores.
                           return param.param == Kernel::avx2 ? "Avx2" : "Baseline";
                         });

}  // namespace
