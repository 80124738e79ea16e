// How the permutation test's permutations follow the quadrats, on small
// studies built in process: with one quadrat the two schemes draw the same;
// one permutation per run moves the tested traits alike in every quadrat;
// a tested trait that the strata cannot move ties with D in every run; and,
// on a study of several quadrats with lasting species effects, only one
// permutation per run gives p-values of noise traits that are uniform.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/observed_fit.h"
#include "analysis/permutation_runs.h"
#include "analysis/run_observer.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_sets.h"
#include "numeric/random.h"
#include "numeric/strata.h"

namespace {

using numeric::PermuteScheme;

/// A tested trait over S states in Q quadrats, with or without one
/// conditioning trait, a uniform prior and optional strata.
struct Study {
  std::int32_t S = 0;
  std::int32_t Q = 0;
  input::TraitSets sets;
  input::SetTables tables;
  input::AbundanceTable table;
  std::optional<numeric::Strata> strata;

  /// `abundance[q][i]`: the unnormalised abundance of state i in quadrat q.
  Study(const std::vector<float>& tested, const std::vector<float>& given,
        const std::vector<std::vector<double>>& abundance)
      : S(static_cast<std::int32_t>(tested.size())),
        Q(static_cast<std::int32_t>(abundance.size())) {
    sets.n_sig = 1;
    sets.sig_traits[0] = 2;
    tables.sig = tested;
    if (!given.empty()) {
      sets.n_cond = 1;
      sets.cond_traits[0] = 1;
      tables.cond = given;
    }
    for (std::int32_t q = 0; q < Q; ++q) {
      const std::vector<double>& row = abundance[static_cast<std::size_t>(q)];
      double total = 0.0;
      for (const double a : row) total += a;
      for (std::int32_t i = 0; i < S; ++i) {
        table.quadrat.push_back(static_cast<float>(q + 1));
        table.state.push_back(static_cast<float>(i + 1));
        table.abundance.push_back(static_cast<float>(row[static_cast<std::size_t>(i)] / total));
        table.prior.push_back(1.0 / S);
      }
    }
  }

  analysis::FitInput input(PermuteScheme scheme, std::int32_t threads = 2) const {
    return {S,
            Q,
            1e-6F,
            cap::kIterationCap,
            threads,
            sets,
            tables,
            table,
            maxent::SolverKind::exact,
            scheme,
            strata ? &*strata : nullptr};
  }
};

/// Every run's statistic and every permuted fit, in run order.
class Record : public analysis::RunObserver {
 public:
  std::vector<float> statistics;
  /// By run, the passes and constraint error of each quadrat's fit.
  std::vector<std::vector<std::pair<std::int32_t, double>>> fits;

  void permuted_fit(std::int32_t run, std::int32_t, const analysis::FitSummary& fit) override {
    if (fits.size() < static_cast<std::size_t>(run)) fits.emplace_back();
    fits.back().emplace_back(fit.passes, fit.constraint_error);
  }
  void run_done(std::int32_t, float statistic) override { statistics.push_back(statistic); }
};

struct TestRun {
  float D = 0.0F;
  analysis::TestSummary summary;
  Record record;
  numeric::RandomStream::State stream_after;
  std::int32_t seed_after = 0;
};

TestRun run_test(const Study& study, PermuteScheme scheme, std::int32_t runs,
                 std::int32_t seed = -5) {
  const analysis::FitInput in = study.input(scheme);
  const analysis::Model model = analysis::build_model(in);
  analysis::RunObserver quiet;
  const analysis::ObservedFit observed = analysis::observed_fit(in, model, quiet);
  numeric::RandomStream stream;
  TestRun run;
  run.D = observed.D;
  run.summary = analysis::permutation_test(in, model, observed, runs, seed, stream, run.record);
  run.stream_after = stream.state();
  return run;
}

/// Deviates for the fixtures, the same on every machine.
class Draws {
 public:
  explicit Draws(std::uint32_t seed) : engine_(seed) {}
  double uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }
  /// About standard normal: the sum of 12 uniforms less 6.
  double normal() {
    double sum = -6.0;
    for (int k = 0; k < 12; ++k) sum += uniform();
    return sum;
  }

 private:
  std::mt19937 engine_;
};

std::vector<std::vector<double>> abundances(Draws& draws, std::int32_t S, std::int32_t Q,
                                            double site_noise) {
  std::vector<double> species(static_cast<std::size_t>(S));
  for (double& s : species) s = draws.normal();
  std::vector<std::vector<double>> a(static_cast<std::size_t>(Q));
  for (std::vector<double>& row : a) {
    for (const double s : species) row.push_back(std::exp(s + site_noise * draws.normal()));
  }
  return a;
}

std::vector<float> uniform_trait(Draws& draws, std::int32_t S) {
  std::vector<float> t;
  for (std::int32_t i = 0; i < S; ++i) t.push_back(static_cast<float>(6.0 + 8.0 * draws.uniform()));
  return t;
}

TEST(PermuteSchemes, OneQuadratDrawsTheSameInBoth) {
  Draws draws(11);
  const Study study(uniform_trait(draws, 9), uniform_trait(draws, 9), abundances(draws, 9, 1, 0.5));
  const TestRun per_run = run_test(study, PermuteScheme::per_run, 40);
  const TestRun per_quadrat = run_test(study, PermuteScheme::per_quadrat, 40);
  ASSERT_EQ(per_run.record.statistics.size(), 40U);
  for (std::size_t r = 0; r < 40; ++r) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(per_run.record.statistics[r]),
              std::bit_cast<std::uint32_t>(per_quadrat.record.statistics[r]))
        << "run " << r + 1;
  }
  EXPECT_EQ(per_run.record.fits, per_quadrat.record.fits);
  EXPECT_EQ(per_run.summary.at_least, per_quadrat.summary.at_least);
  EXPECT_EQ(per_run.stream_after, per_quadrat.stream_after);
}

TEST(PermuteSchemes, OnePermutationPerRunMovesEveryQuadratAlike) {
  // Quadrats 1 and 3 are the same: with one permutation per run their fits
  // are the same in every run; with one per quadrat they are not.
  Draws draws(12);
  std::vector<std::vector<double>> a = abundances(draws, 10, 3, 0.5);
  a[2] = a[0];
  const Study study(uniform_trait(draws, 10), {}, a);
  const TestRun per_run = run_test(study, PermuteScheme::per_run, 30);
  const TestRun per_quadrat = run_test(study, PermuteScheme::per_quadrat, 30);
  ASSERT_EQ(per_run.record.fits.size(), 30U);
  int differ = 0;
  for (std::size_t r = 0; r < 30; ++r) {
    EXPECT_EQ(per_run.record.fits[r][0], per_run.record.fits[r][2]) << "run " << r + 1;
    differ += per_quadrat.record.fits[r][0] != per_quadrat.record.fits[r][2] ? 1 : 0;
  }
  EXPECT_GT(differ, 20);
  // The statistics of the two schemes part after the first run's first
  // quadrat, which both draw alike.
  EXPECT_NE(per_run.record.statistics, per_quadrat.record.statistics);
  EXPECT_EQ(per_run.record.fits[0][0], per_quadrat.record.fits[0][0]);
}

TEST(PermuteSchemes, ATestedTraitTheStrataCannotMoveTiesWithDInEveryRun) {
  // Three strata of three states each; the tested trait is one value in
  // each stratum, so every permutation leaves its column as it was.
  Draws draws(13);
  const std::vector<std::int32_t> group{0, 1, 2, 0, 1, 2, 0, 1, 2};
  const float level[] = {2.0F, 7.5F, 4.25F};
  std::vector<float> tested;
  for (const std::int32_t g : group) tested.push_back(level[g]);
  Study study(tested, uniform_trait(draws, 9), abundances(draws, 9, 4, 0.5));
  study.strata = numeric::Strata::of_labels(group);
  for (const PermuteScheme scheme : {PermuteScheme::per_run, PermuteScheme::per_quadrat}) {
    SCOPED_TRACE(scheme == PermuteScheme::per_run ? "per run" : "per quadrat");
    const TestRun run = run_test(study, scheme, 25);
    ASSERT_EQ(run.record.statistics.size(), 25U);
    for (const float s : run.record.statistics) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(s), std::bit_cast<std::uint32_t>(run.D));
    }
    EXPECT_EQ(run.summary.at_least, 25);
    EXPECT_EQ(run.summary.p_value, 1.0);
    // Ties do not count among the dialogue's exceedances.
    EXPECT_EQ(run.summary.exceedances, 0.0F);
    EXPECT_EQ(run.summary.null_probability, 0.0F);
  }
}

/// The Kolmogorov-Smirnov distance of p-values (b + 1) / (N + 1) from
/// their uniform distribution on 1 / (N + 1), ..., 1.
double ks_distance(std::vector<double> p, std::int32_t runs) {
  std::sort(p.begin(), p.end());
  double largest = 0.0;
  const auto n = static_cast<double>(p.size());
  std::size_t below = 0;
  for (std::int32_t k = 1; k <= runs + 1; ++k) {
    const double at = static_cast<double>(k) / (runs + 1);
    while (below < p.size() && p[below] <= at + 1e-12) ++below;
    largest = std::max(largest, std::fabs(static_cast<double>(below) / n - at));
  }
  return largest;
}

TEST(PermuteSchemes, OnePermutationPerRunHoldsTheLevelOverSeveralQuadrats) {
  // Species keep their abundance from site to site (a lasting species
  // effect), so the quadrats' terms of D are tied together; a noise trait
  // is exchangeable among the species, which makes one permutation per run
  // exact. Independent permutations per quadrat make the null too narrow.
  constexpr std::int32_t kS = 10;
  constexpr std::int32_t kQ = 8;
  constexpr std::int32_t kRuns = 19;
  constexpr int kColumns = 200;
  Draws draws(14);
  const std::vector<std::vector<double>> a = abundances(draws, kS, kQ, 0.3);
  std::vector<double> per_run;
  std::vector<double> per_quadrat;
  for (int column = 0; column < kColumns; ++column) {
    const Study study(uniform_trait(draws, kS), {}, a);
    per_run.push_back(run_test(study, PermuteScheme::per_run, kRuns, -1 - column).summary.p_value);
    per_quadrat.push_back(
        run_test(study, PermuteScheme::per_quadrat, kRuns, -1 - column).summary.p_value);
  }
  // 1.63 / sqrt(n), the 1 % critical distance of the continuous case, which
  // the discrete one only undercuts.
  const double critical = 1.63 / std::sqrt(static_cast<double>(kColumns));
  const double ks_run = ks_distance(per_run, kRuns);
  const double ks_quadrat = ks_distance(per_quadrat, kRuns);
  std::printf("KS distance: per run %.3f, per quadrat %.3f (1 %% critical %.3f)\n", ks_run,
              ks_quadrat, critical);
  EXPECT_LT(ks_run, critical);
  EXPECT_GT(ks_quadrat, 2.0 * critical);
}

}  // namespace
