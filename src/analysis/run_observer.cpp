#include "analysis/run_observer.h"

#include "maxent/solver.h"

namespace analysis {

FitSummary summary_of(const maxent::FitOutcome& outcome, bool fitted) {
  FitSummary summary;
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
void Observers::quadrat_fitted(const QuadratResult& q) {
  for (RunObserver* o : observers_) o->quadrat_fitted(q);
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
