/*
 * Fans each event of a run out to a list of observers, in list order and on the calling thread.
 * Most calls are passed on unchanged; prepare_quadrat and quadrat_fitted work as a pair, the first
 * packing one result per observer and the second handing each observer its own back. The pointers
 * are not owned, so the observers must outlive the list.
 */
#include "analysis/run_observer.h"

#include "maxent/solver.h"

namespace analysis {

FitSummary summary_of(const maxent::FitOutcome& outcome, bool fitted) {
  FitSummary summary;
  // Without a fit, the defaults stand: no passes, no error, status converged.
  if (fitted) {
    summary.passes = outcome.passes();
    summary.cap_reached = outcome.cap_reached();
    summary.constraint_error = outcome.constraint_error;
    summary.status = outcome.status();
  }
  return summary;
}

Observers::Observers(std::initializer_list<RunObserver*> observers) {
  for (RunObserver* o : observers) {
    if (o != nullptr) observers_.push_back(o);
  }
}

void Observers::limits(const numeric::PermLimits& l) {
  for (RunObserver* o : observers_) o->limits(l);
}
void Observers::observed_fit_started(const FitPlan& plan) {
  for (RunObserver* o : observers_) o->observed_fit_started(plan);
}
std::any Observers::prepare_quadrat(const QuadratResult& q) const {
  std::vector<std::any> made;
  made.reserve(observers_.size());
  bool any_made = false;
  for (const RunObserver* o : observers_) {
    // Empty results are kept too, so that an entry's index stays its observer's index.
    made.push_back(o->prepare_quadrat(q));
    any_made = any_made || made.back().has_value();
  }
  // An empty return tells the caller that no observer prepared anything, rather than giving it a
  // list of empties.
  if (!any_made) return {};
  return made;
}
void Observers::quadrat_fitted(const QuadratResult& q) {
  // The pointer form of any_cast gives null, not an exception, when the held type is different.
  auto* const made =
      q.prepared != nullptr ? std::any_cast<std::vector<std::any>>(q.prepared) : nullptr;
  // A copy, because the prepared pointer has to differ for each observer while q is const.
  QuadratResult handed = q;
  for (std::size_t i = 0; i < observers_.size(); ++i) {
    handed.prepared = made != nullptr && i < made->size() ? &(*made)[i] : nullptr;
    observers_[i]->quadrat_fitted(handed);
  }
}
void Observers::observed_fit_done(const ObservedSummary& s) {
  for (RunObserver* o : observers_) o->observed_fit_done(s);
}
void Observers::goodness_of_fit(float r2) {
  for (RunObserver* o : observers_) o->goodness_of_fit(r2);
}
void Observers::test_started(std::int32_t runs) {
  for (RunObserver* o : observers_) o->test_started(runs);
}
void Observers::permuted_fit(std::int32_t run, std::int32_t position, const FitSummary& fit) {
  for (RunObserver* o : observers_) o->permuted_fit(run, position, fit);
}
void Observers::run_done(std::int32_t run, float statistic) {
  for (RunObserver* o : observers_) o->run_done(run, statistic);
}
void Observers::test_position(const TestPosition& position) {
  for (RunObserver* o : observers_) o->test_position(position);
}
void Observers::test_done(const TestSummary& s) {
  for (RunObserver* o : observers_) o->test_done(s);
}
void Observers::fit_failed(std::int32_t run, std::int32_t position, float quadrat_number,
                           const maxent::FitOutcome& outcome) {
  for (RunObserver* o : observers_) o->fit_failed(run, position, quadrat_number, outcome);
}

}  // namespace analysis
