#pragma once

#include <cstdint>

/// Table capacities of a run. Input that would pass them is refused or ends
/// the run with an error line; nothing is ever written beyond them.
namespace cap {

inline constexpr std::int32_t kMaxStates = 1000;     ///< rows of every trait table
inline constexpr std::int32_t kMaxTraits = 30;       ///< trait columns, also model columns
inline constexpr std::int32_t kMaxDesign = kMaxTraits + 1;  ///< design columns (intercept first)
inline constexpr std::int32_t kMaxLines = 10000;     ///< abundance lines, S x Q
inline constexpr std::int32_t kMaxQuadrats = 10000;  ///< distinct quadrat numbers
inline constexpr std::int32_t kMaxLineLength = 1024; ///< characters of one text line
inline constexpr std::int32_t kIterationCap = 100000;  ///< passes of one maximum-entropy fit

}  // namespace cap
