#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "maxtrait/maxtrait.h"

/// What a Study holds, as the engine takes it.
struct maxtrait::Study::Data {
  /// The raw trait values, S by T: matrix column j holds trait j + 1.
  input::TraitMatrix traits;
  std::vector<std::string> trait_names;  ///< T; "1" to "T" for a numbers-only trait file
  /// The trait names came with the data: references by name resolve
  /// against them (a numbers-only trait file has none).
  bool named_traits = true;
  std::vector<std::string> species;  ///< S
  std::vector<std::string> sites;    ///< Q
  /// S lines a site: relative abundances and priors; quadrat numbers as
  /// written in a numbers-only file, else 1 to Q.
  input::AbundanceTable abundance;
  std::vector<Warning> warnings;
};
