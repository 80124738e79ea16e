#pragma once

#include <string>
#include <vector>

#include "tables/study_tables.h"

namespace tables {

/// A study given as arrays in memory rather than as tables.
struct StudyArrays {
  std::vector<std::string> species;  ///< S
  std::vector<std::string> traits;   ///< T
  std::vector<double> trait_values;  ///< S by T, by traits
  std::vector<std::string> sites;    ///< Q
  std::vector<double> abundance;     ///< Q by S, by sites; raw unless `relative`
  bool relative = false;
  /// unspecified and uniform: 1/S; mean; file: `prior`, Q by S or S.
  PriorChoice::Kind prior_kind = PriorChoice::Kind::uniform;
  std::vector<double> prior;
};

/// The arrays of a study checked and converted as the table readers check
/// and convert the same values read from tables: the same names (blanks
/// around them dropped), the same single-precision values, the same
/// relative abundances and priors to the bit, and the same problems, each
/// error line naming the place as "study data" and the species, trait or
/// site (status 1). Arrays of the wrong sizes end the run with status 2.
/// Every species has its abundances: none is absent.
struct StudyTables {
  TraitTable traits;
  SiteTable sites;
};
StudyTables study_tables(const StudyArrays& arrays);

}  // namespace tables
