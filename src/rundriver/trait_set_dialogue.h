#pragma once

#include "input/trait_matrix.h"
#include "input/trait_sets.h"

namespace textio {
class Console;
}

namespace rundriver {

/// Asks for the significance set and then the conditioning set. A size the
/// tables cannot take, or a column number naming no trait of `matrix` with
/// finite scaled values, is refused with one line and asked again; a
/// negative conditioning size counts as 0.
input::TraitSets ask_trait_sets(textio::Console& console, const input::TraitMatrix& matrix);

}  // namespace rundriver
