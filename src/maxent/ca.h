#pragma once

#include <cstdint>
#include <span>

#include "common/matrix.h"

namespace textio {
class LineSink;
}

namespace maxent {

/// What CA found. On a failure the views point into the caller's tables,
/// so a report can be written later, while those tables still hold them.
struct CaOutcome {
  std::int32_t failed_column = 0;  ///< 1-based column whose value was not > 0; 0 on success
  std::span<const float> column;   ///< xtraits(1..S, failed_column)
  std::span<const float> ra;       ///< ra(1..S)

  bool ok() const { return failed_column == 0; }
};

/// Constraint values of one quadrat: result(i) = sum over states j of
/// xtraits(j, i) * ra(j), summed in single precision, for i < nc, and 0 for
/// the rest of `result`. Stops at the first value that is not > 0; the
/// values after it are then not computed.
CaOutcome CA(MatrixView<const float> xtraits, std::int32_t S, std::int32_t nc,
             std::span<const float> ra, std::span<float> result);

/// Writes the "ERROR in CA:" report of a failed outcome to the console.
void write_report(textio::LineSink& console, const CaOutcome& outcome);

}  // namespace maxent
