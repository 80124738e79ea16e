#pragma once

#include <cstdint>
#include <limits>

/// Table capacities of a run. Input that would pass them is refused or ends
/// the run with an error line; nothing is ever written beyond them.
namespace cap {

inline constexpr std::int32_t kMaxStates = 1000;            ///< rows of every trait table
inline constexpr std::int32_t kMaxTraits = 30;              ///< trait columns, also model columns
inline constexpr std::int32_t kMaxDesign = kMaxTraits + 1;  ///< design columns (intercept first)
inline constexpr std::int32_t kMaxLines = 10000;            ///< abundance lines, S x Q
inline constexpr std::int32_t kMaxQuadrats = 10000;         ///< distinct quadrat numbers
inline constexpr std::int32_t kMaxLineLength = 1024;        ///< characters of one text line
inline constexpr std::int32_t kIterationCap = 100000;       ///< passes of one maximum-entropy fit

/// The limits a run's data and answers must respect, checked in one place
/// each: the readers stop the run at the first state, line or quadrat
/// beyond them, and the rules of the answers refuse what would pass them.
/// The dialogue keeps the capacities above.
struct Limits {
  std::int32_t max_states = kMaxStates;      ///< states of the trait file
  std::int32_t max_traits = kMaxTraits;      ///< T, and the two trait sets together
  std::int32_t max_lines = kMaxLines;        ///< lines of the abundance file
  std::int32_t max_quadrats = kMaxQuadrats;  ///< distinct quadrats, and Q as told
  /// A negative abundance or prior in the abundance file ends the run with
  /// MT-16 at its line; the dialogue reads them on, as it always has.
  bool refuse_negative = false;
};

/// The limits of a batch run: states, lines and quadrats bounded only by
/// memory (and the 32-bit counts); the traits keep theirs, which the model
/// tables are built for. Abundances and priors may not be negative.
inline constexpr Limits kBatchLimits{std::numeric_limits<std::int32_t>::max(), kMaxTraits,
                                     std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::max(), true};

}  // namespace cap
