#pragma once

#include "input/trait_matrix.h"

/// Seven scaled traits of three states, trait j + 1 holding 10 (j + 1) + i
/// for state i; trait 6 is a constant column (inf after scaling), which no
/// set may take.
inline input::TraitMatrix seven_traits() {
  input::TraitMatrix matrix;
  matrix.resize(3, 7);
  for (std::int32_t i = 0; i < 3; ++i) {
    for (std::int32_t j = 0; j < 7; ++j) matrix.view()(i, j) = static_cast<float>(10 * (j + 1) + i);
  }
  for (std::int32_t i = 0; i < 3; ++i) matrix.view()(i, 5) = 1.0f / 0.0f;
  return matrix;
}
