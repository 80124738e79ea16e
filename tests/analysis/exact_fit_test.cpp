// The observed fit with the exact solver, on studies built in process: the
// multipliers come from the fits' logarithms, finite where most
// probabilities are below the double range; a quadrat on the edge has no
// multipliers and the means leave it out; D is the sum of the logarithms'
// terms over the states present.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/observed_fit.h"
#include "analysis/run_observer.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_sets.h"

namespace {

/// One tested trait, no conditioning trait, an even prior.
struct Study {
  input::TraitSets sets;
  input::SetTables tables;
  input::AbundanceTable table;
  std::int32_t S = 0;
  std::int32_t Q = 0;

  Study(const std::vector<float>& trait, const std::vector<std::vector<float>>& sites)
      : S(static_cast<std::int32_t>(trait.size())), Q(static_cast<std::int32_t>(sites.size())) {
    sets.n_sig = 1;
    sets.sig_traits[0] = 1;
    tables.sig = trait;
    for (std::int32_t q = 0; q < Q; ++q) {
      for (std::int32_t i = 0; i < S; ++i) {
        table.quadrat.push_back(static_cast<float>(q + 1));
        table.state.push_back(static_cast<float>(i + 1));
        table.abundance.push_back(sites[static_cast<std::size_t>(q)][static_cast<std::size_t>(i)]);
        table.prior.push_back(1.0 / S);
      }
    }
  }
  analysis::FitInput input() const {
    return {S, Q, 1e-6F, cap::kIterationCap, 1, sets, tables, table, maxent::SolverKind::exact};
  }
};

class Quadrats : public analysis::RunObserver {
 public:
  std::vector<std::vector<float>> multipliers;
  std::vector<maxent::FitStatus> statuses;
  std::vector<double> D_terms;
  void quadrat_fitted(const analysis::QuadratResult& q) override {
    multipliers.emplace_back(q.multipliers.begin(), q.multipliers.end());
    statuses.push_back(q.full.status);
    D_terms.push_back(q.D_term);
  }
};

TEST(ExactObservedFit, MultipliersFromTheLogarithmsAndNoneOnTheEdge) {
  // Quadrat 1 lies just inside the lowest values: a multiplier of about
  // -2300, most probabilities below the double range. Quadrat 2 holds the
  // lowest value alone: on the edge. Quadrat 3 is an easy one.
  const std::vector<float> trait{10.0f, 10.001f, 50.0f, 200.0f, 1000.0f};
  const Study study(trait, {{10.0f / 11, 1.0f / 11, 0.0f, 0.0f, 0.0f},
                            {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                            {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}});
  const analysis::FitInput in = study.input();
  const analysis::Model model = analysis::build_model(in);
  Quadrats seen;
  const analysis::ObservedFit fit = analysis::observed_fit(in, model, seen);

  ASSERT_EQ(seen.statuses.size(), 3U);
  EXPECT_EQ(seen.statuses[0], maxent::FitStatus::converged);
  EXPECT_EQ(seen.statuses[1], maxent::FitStatus::boundary);
  EXPECT_EQ(seen.statuses[2], maxent::FitStatus::converged);
  // ln(p_j / q_j) = lambda0 + lambda x_j exactly: the regression gives the
  // slope that the logarithms of the two lowest states show.
  const double slope = (fit.predicted_log[1] - fit.predicted_log[0]) / (trait[1] - trait[0]);
  EXPECT_LT(slope, -1e3);
  ASSERT_TRUE(std::isfinite(seen.multipliers[0][1]));
  EXPECT_NEAR(seen.multipliers[0][1], slope, 1e-3 * std::fabs(slope));
  EXPECT_EQ(fit.predicted[4], 0.0);  // below the double range
  for (const float m : seen.multipliers[1]) EXPECT_TRUE(std::isnan(m));
  // The means over the two quadrats that have multipliers.
  const double mean = (std::fabs(static_cast<double>(seen.multipliers[0][1])) +
                       std::fabs(static_cast<double>(seen.multipliers[2][1]))) /
                      2.0;
  EXPECT_NEAR(fit.mean_abs[1], mean, 1e-6 * mean);
  // D's terms over the present states only, from the logarithms: the edge
  // quadrat's single state takes all the probability.
  EXPECT_NEAR(seen.D_terms[1], std::log(5.0), 1e-12);
  double D = 0.0;
  for (const double term : seen.D_terms) D += term;
  EXPECT_NEAR(fit.D, D, 1e-5 * std::fabs(D));
}

}  // namespace
