// The fast fit against the plain reference form, bit for bit and pass by
// pass, for each kernel this processor runs.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "maxent/itscale.h"
#include "support/fit_problem.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
// Sanitized and unoptimised builds are many times slower: small fits only.
constexpr std::int32_t kLargestS = 40;
#else
constexpr std::int32_t kLargestS = cap::kMaxStates;
#endif

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Compares everything two runs showed; reports the first difference.
void expect_identical(const FitRun& expected, const FitRun& got) {
  const maxent::ItscaleResult& e = expected.result;
  const maxent::ItscaleResult& g = got.result;
  EXPECT_EQ(g.stop, e.stop);
  EXPECT_EQ(g.passes, e.passes);
  EXPECT_EQ(g.cap_flag, e.cap_flag);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(g.entropy), std::bit_cast<std::uint32_t>(e.entropy));
  EXPECT_TRUE(same_bits(g.denom, e.denom) && g.target == e.target && same_bits(g.csum, e.csum));
  EXPECT_TRUE(same_bits(g.argument, e.argument)) << g.argument << " vs " << e.argument;
  ASSERT_EQ(got.pass_changes.size(), expected.pass_changes.size());
  const std::size_t S = expected.p.size();
  for (std::size_t pass = 0; pass < expected.pass_changes.size(); ++pass) {
    ASSERT_TRUE(same_bits(got.pass_changes[pass], expected.pass_changes[pass]))
        << "largest change of pass " << pass + 1;
    for (std::size_t j = 0; j < S; ++j) {
      ASSERT_TRUE(same_bits(got.pass_p[pass * S + j], expected.pass_p[pass * S + j]))
          << "pass " << pass + 1 << ", state " << j + 1;
    }
  }
  for (std::size_t j = 0; j < S; ++j) {
    ASSERT_TRUE(same_bits(got.p[j], expected.p[j])) << "returned p, state " << j + 1;
  }
}

class ItscaleKernel : public testing::TestWithParam<maxent::Kernel> {
 protected:
  void SetUp() override {
    if (!maxent::kernel_supported(GetParam())) GTEST_SKIP() << "processor lacks this kernel";
  }
  FitForm form() const {
    return GetParam() == maxent::Kernel::avx2 ? FitForm::avx2 : FitForm::baseline;
  }
};

TEST_P(ItscaleKernel, MatchesPlainFitPassByPassOnRandomProblems) {
  std::mt19937_64 gen(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 300; ++k) {
    // Sizes skew small, so that every padding remainder is met often, with
    // a tenth of the problems drawn up to the largest size.
    const double shape = unit(gen);
    const auto S = static_cast<std::int32_t>(1 + (k % 10 == 0 ? unit(gen) : shape * shape * shape) *
                                                     (kLargestS - 1));
    const auto n = static_cast<std::int32_t>(unit(gen) * (cap::kMaxTraits + 1));
    FitProblem problem = random_problem(gen, S, std::min(n, cap::kMaxTraits));
    // Now and then a target the traits cannot reach, which never converges.
    if (k % 7 == 3 && problem.n > 0) problem.targets[0] *= 50.0f;
    const auto iteration_cap = static_cast<std::int32_t>(1 + unit(gen) * 300);
    const auto tolerance = static_cast<float>(std::pow(10.0, -8.0 + 5.0 * unit(gen)));
    SCOPED_TRACE(testing::Message() << "problem " << k << ": S=" << S << " n=" << problem.n
                                    << " cap=" << iteration_cap << " tolerance=" << tolerance);
    FitRun expected = run_fit(FitForm::reference, problem, iteration_cap, tolerance);
    FitRun got = run_fit(form(), problem, iteration_cap, tolerance);
    expect_identical(expected, got);
    if (HasFatalFailure()) return;
  }
}

TEST_P(ItscaleKernel, MatchesPlainFitToConvergence) {
  struct Case {
    std::int32_t S;
    std::int32_t n;
    float tolerance;
  };
  const Case cases[] = {
      {2, 1, 1e-7f}, {17, 3, 1e-6f}, {50, 5, 1e-6f}, {100, 8, 1e-5f}, {kLargestS, 2, 1e-5f}};
  std::mt19937_64 gen(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S=" << c.S << " n=" << c.n);
    FitProblem problem = random_problem(gen, c.S, c.n);
    FitRun expected = run_fit(FitForm::reference, problem, cap::kIterationCap, c.tolerance, false);
    ASSERT_EQ(expected.result.cap_flag, 0) << "the case should converge";
    FitRun got = run_fit(form(), problem, cap::kIterationCap, c.tolerance, false);
    expect_identical(expected, got);
  }
}

TEST_P(ItscaleKernel, MatchesPlainFitAtExponentLimitsAndStops) {
  // Exponents ln(prior ratio) around the two limits: subnormal and zero
  // weights, and the overflow stop; and problems that stop in later passes.
  struct Case {
    const char* name;
    double prior_1;
  };
  const Case cases[] = {
      {"weights exactly 0", 1e200},
      {"subnormal weight", 1e154},
      {"weight just above 0", std::exp(354.891356446692)},
      {"exponent above the limit", 1e-200},
      {"exponent just below the limit", std::exp(-354.891356446691)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 19 states: state 1 has c = 1 in both columns, the others c = 0, so
    // its exponent is 2 ln(1 / prior_1).
    FitProblem problem;
    problem.S = 19;
    problem.n = 2;
    for (std::int32_t i = 0; i < 2; ++i) {
      problem.at(0, i) = 1.0f;
      problem.targets[static_cast<std::size_t>(i)] = 1.0f;
    }
    problem.prior[0] = c.prior_1;
    for (std::size_t j = 1; j < 19; ++j) problem.prior[j] = 1.0 / 18;
    FitRun expected = run_fit(FitForm::reference, problem, 5, 1e-6f);
    FitRun got = run_fit(form(), problem, 5, 1e-6f);
    expect_identical(expected, got);
  }
}

TEST_P(ItscaleKernel, MatchesPlainFitWhenAWeightOverflowsToInfinity) {
  // State 9 has prior 1.5 and c = 1 in nine columns that are 0 elsewhere, so
  // its exponent is 9 ln(2.6e34 / 1.5) = 709.54: below the exponential's
  // limit, yet exp(709.54) * 1.5 overflows. The total is then infinite, every
  // other state's new p is 0, state 9's is inf / inf = NaN, and so is its
  // change, which is passed over. State 5 shares state 9's vector lane for two
  // and for four lanes, and its change 0.5, met first, must stay the largest
  // change of that lane: it exceeds the tolerance, the others' 0.1 do not.
  constexpr std::int32_t kColumns = 9;
  FitProblem problem;
  problem.S = 9;
  problem.n = kColumns;
  for (std::int32_t i = 0; i < kColumns; ++i) {
    problem.at(8, i) = 1.0f;
    problem.targets[static_cast<std::size_t>(i)] = 2.6e34f;
  }
  for (std::size_t j = 0; j < 8; ++j) problem.prior[j] = 0.1;
  problem.prior[4] = 0.5;
  problem.prior[8] = 1.5;
  const float tolerance = 0.2f;

  FitRun expected = run_fit(FitForm::reference, problem, 5, tolerance);
  // The fixture does what it is meant to: an infinite weight in pass 1, the
  // NaN change passed over, the larger finite change kept, so no convergence;
  // pass 2 then stops at the NaN denominators.
  ASSERT_EQ(expected.pass_changes.size(), 1u);
  EXPECT_TRUE(std::isnan(expected.pass_p[8]));
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(expected.pass_p[j], 0.0) << "state " << j + 1;
  EXPECT_EQ(expected.pass_changes[0], 0.5);
  EXPECT_EQ(expected.result.stop, maxent::FitStop::zero_term);
  EXPECT_EQ(expected.result.passes, 2);

  FitRun got = run_fit(form(), problem, 5, tolerance);
  expect_identical(expected, got);
}

INSTANTIATE_TEST_SUITE_P(, ItscaleKernel,
                         testing::Values(maxent::Kernel::baseline, maxent::Kernel::avx2),
                         [](const testing::TestParamInfo<maxent::Kernel>& param) {
                           return param.param == maxent::Kernel::avx2 ? "Avx2" : "Baseline";
                         });

}  // namespace
