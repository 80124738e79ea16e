#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runfolder/names.h"

namespace report {

/// The null distribution of a permutation test.
struct NullDistribution {
  std::vector<double> statistics;  ///< every run done, in run order
  double D = 0.0;                  ///< the observed statistic
  std::int64_t runs = 0;           ///< N
  double exceeding = 0.0;          ///< runs whose statistic is above D
  double null_probability = 0.0;   ///< exceeding / runs done
  /// Runs whose statistic is D or above; none when it cannot be known.
  std::optional<std::int64_t> at_least;
  double p_value = 0.0;  ///< (at_least + 1) / (runs done + 1)
};

/// Observed against predicted relative abundance, every state of every
/// quadrat: S x Q pairs.
struct ObservedPredicted {
  std::vector<float> observed;
  std::vector<float> predicted;
  double r2 = 0.0;
};

/// One model trait's standardized multipliers over the quadrats.
struct TraitMultipliers {
  std::string label;           ///< its name, or "trait N"
  bool tested = false;         ///< in the tested set, else conditioning
  std::vector<double> values;  ///< by quadrat, in order
  /// By quadrat, the multiplier for the trait measured in its own standard
  /// deviations (as the run wrote it).
  std::vector<double> per_sd;
};

/// How the fit that gave a quadrat's multipliers ended.
enum class FitEnd : std::uint8_t {
  converged,
  edge,           ///< on the edge of what the states reach: no finite multipliers exist
  not_converged,  ///< stopped before it met its constraints (at the pass cap or not)
};

/// The multipliers of the model's traits and how each quadrat's fit ended.
struct ModelMultipliers {
  std::vector<TraitMultipliers> traits;
  std::vector<FitEnd> fits;  ///< by quadrat; a quadrat beyond it counts as converged
  bool per_sd = false;       ///< the traits carry their multipliers per standard deviation
};

/// Each quadrat's largest relative constraint error over its fits.
struct FitQuality {
  std::vector<double> worst_error;  ///< by quadrat position
  std::vector<bool> flagged;        ///< a fit of the quadrat reached its cap or did not converge
  double threshold = runfolder::kConstraintMiss;  ///< the warnings' threshold
};

/// The plots as SVG 1.1 documents, each carrying its plotted values as JSON
/// in its <metadata>. The same data give the same bytes on any machine.
std::string null_distribution_svg(const NullDistribution& data);
std::string observed_predicted_svg(const ObservedPredicted& data);
std::string multipliers_svg(const ModelMultipliers& data);
std::string fit_quality_svg(const FitQuality& data);

/// What the multipliers plot says of the scale of its multipliers: how the
/// traits were scaled, and whether a panel gives them per standard deviation.
std::string multipliers_scale_note(bool per_sd);

}  // namespace report
