#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "tables/csv_table.h"

namespace tables {

/// A trait table: a header whose first cell is free and whose other cells
/// name the traits, then one row per species, its name and its T values.
struct TraitTable {
  /// Raw values of the traits read, S by their number; matrix.columns (or,
  /// with every trait read, matrix column j) gives the trait of each.
  input::TraitMatrix matrix;
  std::vector<std::string> trait_names;  ///< T, in column order
  std::vector<std::string> species;      ///< S, in row order: the states
};

/// The traits to read from a trait table, chosen from the T names of its
/// header (in column order): their numbers from 1 to T, each once (the 30
/// at most of a model, or every trait of a study). May end the run.
using TraitChoice =
    std::function<std::vector<std::int32_t>(const std::vector<std::string>& trait_names)>;

/// Reads a trait table: its names, and the values of the traits `choose`
/// picks, or of all of them (at most 30 then; MT-14 otherwise) without a
/// choice. The cells of other traits are not read as numbers. Ends the run
/// (status 1) with MT-14 for a cell read that is not a number (naming its
/// species and trait), a row with too few or too many cells, a header
/// without a trait; MT-15 for a trait or species name given twice; MT-03
/// for fewer than 2 species.
TraitTable read_trait_table(const std::string& path, Separator separator,
                            const TraitChoice& choose = {});

/// How the priors of a table of abundances are given.
struct PriorChoice {
  enum class Kind : std::uint8_t {
    unspecified,  ///< the long table's prior column, or else uniform
    uniform,      ///< 1/S for every species in every site
    mean,         ///< each species' mean relative abundance over the sites
    file,         ///< a table of species and prior (header naming both)
  };
  Kind kind = Kind::unspecified;
  std::string path;  ///< for Kind::file
};

/// The abundances of a run taken from a table with names, as the run driver
/// takes an abundance file: S lines per site, the states in the order of
/// the trait table, the sites in their order.
struct SiteTable {
  input::AbundanceTable table;     ///< quadrat: the site's position (1, 2, ...); state: 1 to S
  std::vector<std::string> sites;  ///< Q site names, in order
  /// The trait-table species that the table never names, in state order:
  /// abundance 0 in every site.
  std::vector<std::string> absent_species;
};

/// What is to be done to the abundances read.
struct AbundanceChoice {
  bool relative = false;  ///< already relative: used as read, not divided by the site's sum
  PriorChoice prior;
};

/// A long table: a header naming the columns site, species, abundance and
/// optionally prior (letter case ignored, any order, other columns
/// ignored); rows in any order; sites in the order they first appear. A
/// missing site-species pair is abundance 0 (with a prior column every
/// pair must be there). Ends the run with MT-14 (cells, rows, a header
/// missing a column, a prior column together with a prior choice), MT-15
/// (a pair given twice, a species not in the trait table (the first few
/// named), a missing pair where priors are given), MT-16 (a negative
/// abundance or prior, a site whose abundances sum to 0, a species whose
/// mean prior is 0).
SiteTable read_long_table(const std::string& path, Separator separator, const TraitTable& traits,
                          const AbundanceChoice& choice);

/// A community table: a header of species names (first cell free), then one
/// row per site, its name and each species' abundance. Errors as for the
/// long table.
SiteTable read_community_table(const std::string& path, Separator separator,
                               const TraitTable& traits, const AbundanceChoice& choice);

/// A strata table: a header naming the columns species and group (letter
/// case ignored, other columns ignored), then one row for every species,
/// each once: its name in `species` (the trait table's), or, when `species`
/// is empty, its state number from 1 to `states`; a group is any name.
/// Returns the group of each species in state order, numbered from 0 in the
/// order the groups are first named. Ends the run with MT-14 (cells, rows,
/// a header missing a column), MT-15 (a species not in the trait table or
/// given twice, a species missing) and MT-16 (every group of one species,
/// which leaves nothing to permute).
std::vector<std::int32_t> read_strata_table(const std::string& path, Separator separator,
                                            const std::vector<std::string>& species,
                                            std::int32_t states);

}  // namespace tables
