#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "numeric/clopper_pearson.h"
#include "numeric/permci.h"
#include "numeric/random.h"

#include "maxent/solver.h"

namespace analysis {

/// How one maximum-entropy fit ended.
struct FitSummary {
  std::int32_t passes = 0;      ///< passes used; 0 where no fit was needed
  bool cap_reached = false;     ///< the iteration cap ended the passes
  double constraint_error = 0;  ///< largest relative miss of a constraint by the returned fit
  maxent::FitStatus status = maxent::FitStatus::converged;  ///< converged where none was needed
};

/// The summary of `outcome`, an ok fit; `fitted` false where no fit was
/// needed (all zeros then).
FitSummary summary_of(const maxent::FitOutcome& outcome, bool fitted = true);

/// One quadrat of the observed fit, once it and every quadrat before it are
/// fitted.
struct QuadratResult {
  std::int32_t position = 0;           ///< 1 to Q, in file order
  float quadrat_number = 0.0F;         ///< as written on the quadrat's first line
  std::span<const float> multipliers;  ///< lambda0, then each model column's
  FitSummary reference;  ///< the conditioning traits alone (none fitted when there are none)
  FitSummary full;       ///< all model traits
  double D_term = 0.0;   ///< the quadrat's own sum of o ln(p_full / p_ref), in double precision
  /// By state, in the order of the trait file: the observed relative
  /// abundances, the full fit's probabilities and the reference fit's (the
  /// priors when there is no conditioning set).
  std::span<const float> observed;
  std::span<const double> prior;
  std::span<const double> predicted;
  std::span<const double> reference_predicted;
  /// With the exact solver, the natural logarithms of the two fits'
  /// probabilities (exact below the double range); empty otherwise.
  std::span<const double> predicted_log;
  std::span<const double> reference_log;
  /// What the observer handed these results made of them beforehand
  /// (RunObserver::prepare_quadrat), when it was asked to; else null.
  std::any* prepared = nullptr;
};

/// What the observed fit is about to fit.
struct FitPlan {
  std::int32_t S = 0;  ///< states
  std::int32_t Q = 0;  ///< quadrats, S abundance lines each
  std::span<const std::int32_t>
      model_traits;        ///< trait numbers: the conditioning set, then the tested set
  std::int32_t C = 0;      ///< conditioning traits among them
  bool fit_only = false;   ///< no permutation test follows
  float tolerance = 0.0F;  ///< of every fit
  /// Of each model trait, in the order of model_traits: the value its
  /// column was shifted by and its divisor, the sample variance
  /// (input::TraitMatrix's).
  std::span<const float> shifts;
  std::span<const float> divisors;
};

/// The end of the observed fit.
struct ObservedSummary {
  float D = 0.0F;                   ///< the observed statistic
  std::span<const float> mean_abs;  ///< mean |multiplier| over the quadrats, lambda0 first
};

/// The end of the permutation test.
struct TestSummary {
  std::int32_t runs = 0;          ///< N
  float exceedances = 0.0F;       ///< runs whose statistic is above D
  float null_probability = 0.0F;  ///< exceedances / runs_done
  std::int32_t runs_done = 0;     ///< runs carried out: N unless the test stopped early
  bool stopped_early = false;     ///< the stopping rule ended the test before run N
  /// With a stopping rule, the interval of the probability of a statistic
  /// of D or above after
  /// the last run done ([0, 1] before the first); none without one.
  std::optional<numeric::ProportionInterval> interval = std::nullopt;
  /// Runs whose statistic is D or above (ties with D included).
  std::int64_t at_least = 0;
  /// (at_least + 1) / (runs_done + 1): the observed data count as one of
  /// the permutations, so the p-value is never 0 and holds its level.
  double p_value = 1.0;
};

/// Where a permutation test stands after its last committed run: what
/// the test needs to go on from there exactly as if it had never stopped.
struct TestPosition {
  std::int32_t runs_done = 0;           ///< runs committed, from the first
  float exceedances = 0.0F;             ///< the test's own count of them, as it sums it
  std::int64_t exceed_count = 0;        ///< the same count, exact however many runs
  std::int64_t at_least_count = 0;      ///< runs whose statistic is D or above
  std::int32_t seed = 0;                ///< the seed value once the runs done have drawn
  numeric::RandomStream::State stream;  ///< the stream once the runs done have drawn
};

/// Counts a run of `statistic` in a test of the observed statistic `D`.
/// Strictly greater: a run equal to D does not count among the
/// exceedances; it does among the runs of D or above.
inline void count_run(TestPosition& at, float statistic, float D) {
  if (statistic > D) {
    at.exceedances = at.exceedances + 1.0F;
    ++at.exceed_count;
  }
  if (statistic >= D) ++at.at_least_count;
}

/// What a run finds, handed over as values as the run computes them: in the
/// order of the one-thread program, whatever the number of threads, and only
/// for what the run reaches before an end. The reports of a run are
/// observers; so is whatever else wants the values whole. A call never
/// waits for the user; the default does nothing.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// The 95% limits of the p-value for the chosen number of runs.
  virtual void limits(const numeric::PermLimits&) {}
  /// The observed fit begins.
  virtual void observed_fit_started(const FitPlan&) {}
  /// What quadrat_fitted would work out of a quadrat's results (its rows
  /// of text, say), worked out beforehand: called on any thread, side by
  /// side for the quadrats in flight, so it may only read what the run
  /// does not change. quadrat_fitted of the same quadrat is handed it as
  /// QuadratResult::prepared. Nothing by default.
  virtual std::any prepare_quadrat(const QuadratResult&) const { return {}; }
  /// A quadrat of the observed fit, in file order.
  virtual void quadrat_fitted(const QuadratResult&) {}
  /// Every quadrat is fitted.
  virtual void observed_fit_done(const ObservedSummary&) {}
  /// R2 of the observed against the predicted abundances.
  virtual void goodness_of_fit(float /*r2*/) {}
  /// The permutation runs begin.
  virtual void test_started(std::int32_t /*runs*/) {}
  /// The full fit of quadrat `position` in permutation run `run` (both from
  /// 1), in run order.
  virtual void permuted_fit(std::int32_t /*run*/, std::int32_t /*position*/, const FitSummary&) {}
  /// Permutation run `run` (from 1) is done, with its statistic.
  virtual void run_done(std::int32_t /*run*/, float /*statistic*/) {}
  /// Where the test stands: at its start, then after each run (right
  /// after its run_done).
  virtual void test_position(const TestPosition&) {}
  /// Every run is done.
  virtual void test_done(const TestSummary&) {}
  /// A fit failed and ends the run: quadrat `position` (its number as
  /// written `quadrat_number`) of the observed fit (`run` 0) or of
  /// permutation run `run`. Comes in the order of the one-thread program,
  /// after everything that came before the failure.
  virtual void fit_failed(std::int32_t /*run*/, std::int32_t /*position*/, float /*quadrat_number*/,
                          const maxent::FitOutcome&) {}
};

/// Hands every value to each of its observers in turn, in their order.
class Observers final : public RunObserver {
 public:
  Observers(std::initializer_list<RunObserver*> observers);

  void limits(const numeric::PermLimits& l) override;
  void observed_fit_started(const FitPlan& plan) override;
  /// Each observer's, when one of them makes anything.
  std::any prepare_quadrat(const QuadratResult& q) const override;
  void quadrat_fitted(const QuadratResult& q) override;
  void observed_fit_done(const ObservedSummary& s) override;
  void goodness_of_fit(float r2) override;
  void test_started(std::int32_t runs) override;
  void permuted_fit(std::int32_t run, std::int32_t position, const FitSummary& fit) override;
  void run_done(std::int32_t run, float statistic) override;
  void test_position(const TestPosition& position) override;
  void test_done(const TestSummary& s) override;
  void fit_failed(std::int32_t run, std::int32_t position, float quadrat_number,
                  const maxent::FitOutcome& outcome) override;

 private:
  std::vector<RunObserver*> observers_;  ///< null entries left out
};

}  // namespace analysis
