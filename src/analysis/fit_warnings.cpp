/*
 * Tallies how the fits of a phase ended and words the two warnings that follow from the tally.
 * Fits enter one by one through FitTally::add(), those of the observed data by way of
 * add_observed(), which also collects the quadrats on the edge. When the phase is over,
 * boundary_warning() and miss_warning() read the finished tally and return nothing if there is
 * nothing to tell. The order of adding matters, because the first fit on the edge and the first of
 * equally bad misses are the ones named.
 */
#include "analysis/fit_warnings.h"

#include <cmath>
#include <cstdio>

#include "maxent/solver.h"

namespace analysis {
namespace {

// Three significant digits: 0.00123456 gives "0.123 %".
std::string percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %%", 100.0 * fraction);
  return text;
}

}  // namespace

void FitTally::add(const FitSummary& fit, std::int32_t in_run, std::int32_t at,
                   const char* fit_name) {
  const double e = fit.constraint_error;
  ++statuses[static_cast<std::size_t>(fit.status)];
  // Position 0 means none seen yet, so quadrat positions must start at 1.
  if (fit.status == maxent::FitStatus::boundary && boundary_position == 0) {
    boundary_run = in_run;
    boundary_position = at;
  }
  // Written as a negated <= so that a NaN counts as a miss; e > kConstraintMiss would let it
  // through. A fit that is both off and capped counts once.
  if (!(e <= kConstraintMiss) || fit.cap_reached) ++missed;
  if (fit.cap_reached) ++capped;
  // A NaN ranks above every number and the first one stays: errors of 0.2, NaN and 0.5 leave the
  // NaN as worst.
  const bool worse = std::isnan(e) ? !std::isnan(worst) : (!std::isnan(worst) && e > worst);
  if (count == 0 || worse) {
    worst = e;
    run = in_run;
    position = at;
    which = fit_name;
  }
  // Comes last, since the test above needs 0 to recognise the first fit, which is taken even with
  // an error of 0.
  ++count;
}

void add_observed(FitTally& tally, std::vector<std::int32_t>& boundary_quadrats,
                  const FitSummary& reference, const FitSummary& full, std::int32_t position,
                  bool given) {
  // Observed fits are entered as run 0. Without given traits `reference` is not read.
  if (given) tally.add(reference, 0, position, "reference");
  tally.add(full, 0, position, "full");
  // The position is noted once even if both fits lie on the edge, so the list counts quadrats
  // while the tally counts fits.
  if (full.status == maxent::FitStatus::boundary ||
      (given && reference.status == maxent::FitStatus::boundary)) {
    boundary_quadrats.push_back(position);
  }
}

std::optional<std::string> boundary_warning(const FitTally& t, bool permutation,
                                            const std::vector<std::int32_t>& boundary_quadrats,
                                            const FitWarningRun& run) {
  const std::int64_t edge = t.statuses[static_cast<std::size_t>(maxent::FitStatus::boundary)];
  if (edge == 0) return std::nullopt;
  std::string text;
  if (permutation) {
    text = std::to_string(edge) + " of " + std::to_string(t.count) +
           " fits of the permutation runs (the first in run " + std::to_string(t.boundary_run) +
           ", quadrat " + run.quadrat(t.boundary_position) + ")";
  } else {
    // Thirteen quadrats give ten names and "and 3 more".
    const std::size_t shown_most = 10;
    text = std::to_string(boundary_quadrats.size()) +
           (boundary_quadrats.size() == 1 ? " quadrat (" : " quadrats (");
    for (std::size_t k = 0; k < boundary_quadrats.size() && k < shown_most; ++k) {
      if (k > 0) text += ", ";
      text += run.quadrat(boundary_quadrats[k]);
    }
    if (boundary_quadrats.size() > shown_most) {
      text += " and " + std::to_string(boundary_quadrats.size() - shown_most) + " more";
    }
    text += ")";
  }
  text +=
      ": the observed trait means lie on the edge of what the species can reach: no finite "
      "multipliers; the species off that edge get 0";
  return text;
}

std::optional<std::string> miss_warning(const FitTally& t, bool permutation,
                                        const FitWarningRun& run) {
  if (t.missed == 0) return std::nullopt;
  std::string text =
      std::to_string(t.missed) + " of " + std::to_string(t.count) +
      (permutation ? " fits of the permutation runs" : " fits of the observed data") +
      (run.exact ? " miss a constraint by more than 0.1 % or do not converge"
                 : " miss a constraint by more than 0.1 % or stop at the pass cap");
  // By status: an exact fit that stops short has not converged, an
  // iterative one is at the pass cap (a fit on the edge is in the warning
  // about the edge, whatever ended its passes).
  const maxent::FitStatus short_of =
      run.exact ? maxent::FitStatus::not_converged : maxent::FitStatus::pass_cap;
  const std::int64_t stopped = t.statuses[static_cast<std::size_t>(short_of)];
  if (stopped > 0) {
    text += run.exact ? " (" + std::to_string(stopped) + " not converged)"
                      : " (" + std::to_string(stopped) + " at the cap of " +
                            std::to_string(run.max_passes) + " passes)";
  }
  text += "; the largest miss is " + percent(t.worst) + " (";
  if (permutation) {
    text += "run " + std::to_string(t.run) + ", ";
  } else {
    text += std::string(t.which) + " fit, ";
  }
  text += "quadrat position " + std::to_string(t.position) + ", quadrat " +
          run.quadrat(t.position) + ")";
  if (run.exact) {
    text +=
        "; the constraint values lie inside what the species reach but so close to its edge, "
        "or the traits are so nearly collinear, that Newton's steps ran out: try leaving out "
        "a trait that nearly repeats others";
  } else if (t.capped == 0) {
    text += "; try a smaller --tolerance";
  } else {
    // A fit at the cap stopped before its tolerance: a smaller one
    // cannot help it.
    text +=
        "; try --solver exact, which fits without a cap on passes, or a larger --max-passes "
        "(a smaller --tolerance cannot help a fit at the cap)";
    // With five misses of which three are capped, the smaller tolerance is suggested for the other
    // two.
    if (t.capped < t.missed) {
      text += ", and a smaller --tolerance for the " + std::to_string(t.missed - t.capped) +
              " that stopped before the cap";
    }
  }
  return text;
}

}  // namespace analysis
