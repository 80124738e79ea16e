/*
 * Reads the trait, abundance, prior and strata files of a study into tables whose lines all follow
 * the species order of the trait table. That table is therefore read first and handed to the site
 * readers, which look names up in it and gather a site's values by species position. Each finished
 * site goes through append_site, and priors are set once the sites are complete, unless a long
 * table brings its own. Errors end the run at the cell or row concerned, except that unknown
 * species are collected and reported together.
 */
#include "tables/study_tables.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/capacity.h"
#include "runtime/run_stop.h"
#include "tables/study_checks.h"
#include "textio/printable.h"

namespace tables {
namespace {

using NameIndex = std::unordered_map<std::string, std::int32_t>;

/// How many species not in the trait table an error names by name.
constexpr std::size_t kNamedUnknown = 5;

std::string title(const TableFile& file) {
  return file.what() + ' ' + textio::printable(file.path());
}

/// A header cell as a column name: blanks around it dropped, ASCII letters
/// in lower case.
std::string column_name(std::string_view cell) {
  // Only A to Z are changed, whatever the locale, so bytes of non-ASCII letters stay as they are.
  std::string name(trimmed(cell));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

void read_header(TableFile& file, Row& header) {
  if (!file.next(header)) {
    runtime::error_stop("MT-14", title(file) + " is empty: it has no header row");
  }
}

/// Every row has as many cells as the header.
void check_width(const TableFile& file, const Row& row, std::size_t width) {
  // Callers index row.cells by header column without further checks, so this has to run before any
  // cell of a data row is used.
  if (row.cells.size() == width) return;
  const std::size_t cells = row.cells.size();
  row_error("MT-14", file, row.line,
            "has " + std::to_string(cells) + (cells == 1 ? " cell" : " cells") +
                " where the header has " + std::to_string(width));
}

NameIndex index_of(const std::vector<std::string>& names) {
  NameIndex index;
  index.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Positions count from 0 and match the order of `names`. Were a name to occur twice, emplace
    // would keep the first; the trait table reader has already ruled that out for species.
    index.emplace(names[i], static_cast<std::int32_t>(i));
  }
  return index;
}

/// The named columns of a header (letter case ignored), found once each;
/// -1 for a column the header lacks.
struct NamedColumns {
  // Declared before `columns` because members are initialised in this order: the constructor sizes
  // `columns` from `names`, after `wanted` has been moved away. The views are not copies, so the
  // wanted names must outlive the object.
  std::vector<std::string_view> names;
  std::vector<long> columns;  ///< counted from 0

  NamedColumns(const TableFile& file, const Row& header, std::vector<std::string_view> wanted)
      : names(std::move(wanted)), columns(names.size(), -1) {
    for (std::size_t c = 0; c < header.cells.size(); ++c) {
      const std::string name = column_name(header.cells[c]);
      for (std::size_t n = 0; n < names.size(); ++n) {
        if (name != names[n]) continue;
        // A header "Site,species,abundance,SITE" stops at its fourth cell with "also column 1",
        // since both spellings become "site". Headers that match no wanted name pass unnoticed.
        if (columns[n] >= 0) {
          cell_error("MT-14", {file, header.line, c + 1}, header.cells[c],
                     "names column " + std::string(names[n]) + " again (also column " +
                         std::to_string(columns[n] + 1) + ")");
        }
        columns[n] = static_cast<long>(c);
      }
    }
  }

  /// Ends the run naming every required column (the first `required`) the
  /// header lacks.
  void require(const TableFile& file, const Row& header, std::size_t required) const {
    std::string missing;
    std::size_t count = 0;
    // Relies on the required names standing first in the wanted list. The loop goes through all of
    // them, so one error line names everything that is missing.
    for (std::size_t n = 0; n < required; ++n) {
      if (columns[n] >= 0) continue;
      if (count++ > 0) missing += ", ";
      missing += names[n];
    }
    if (count == 0) return;
    row_error("MT-14", file, header.line,
              std::string(count == 1 ? "has no column " : "has no columns ") + missing);
  }

  bool has(std::size_t n) const { return columns[n] >= 0; }
  // Valid only for a column known to be there, through has or require: the -1 of a missing one
  // would become a huge index.
  std::size_t at(std::size_t n) const { return static_cast<std::size_t>(columns[n]); }
};

/// The species of a table that the trait table lacks: the first few by
/// name, all of them counted.
class UnknownSpecies {
 public:
  /// Notes a name the trait table lacks (a name met again is not counted again).
  void add(const CellPlace& place, std::string_view raw, const std::string& name) {
    // The set holds every distinct unknown name, so its size is the total to report, while only a
    // few names are kept for the text.
    if (!seen_.insert(name).second) return;
    if (seen_.size() == 1) {
      line_ = place.line;
      column_ = place.column;
      // The error is raised after the whole scan, so the cell text is copied into a string here
      // rather than kept as a view of a row that has since been read over.
      first_raw_ = raw;
    } else if (others_.size() + 1 < kNamedUnknown) {
      // The first name is kept apart as the cell of the error, so `others_` stops at four to make
      // five names in all.
      others_.push_back(name);
    }
  }

  void stop_if_any(const TableFile& file) const {
    if (seen_.empty()) return;
    // "nor is "q"", "nor are "q", "r" and "s"", "nor are "q", "r", "s", "t" and 2 more".
    std::string problem = "is not a species of the trait table";
    if (!others_.empty()) {
      // The first name is already shown by the cell error, hence the minus 1. With 7 unknown
      // species the list gets 4 names and a total of 6, which ends in "and 2 more".
      problem += (seen_.size() == 2 ? "; nor is " : "; nor are ") +
                 textio::quoted_list(others_, seen_.size() - 1, kShownCharacters);
    }
    cell_error("MT-15", {file, line_, column_}, first_raw_, problem);
  }

 private:
  std::unordered_set<std::string> seen_;
  long line_ = 0;
  std::size_t column_ = 0;
  std::string first_raw_;
  std::vector<std::string> others_;
};

/// A cell's abundance: as read when already relative (in single
/// precision), else the raw double. Negative values end the run.
double abundance_cell(const CellPlace& place, std::string_view text, bool relative) {
  const double value =
      relative ? static_cast<double>(single_cell(place, text)) : double_cell(place, text);
  if (const std::optional<Problem> problem = abundance_problem(value)) {
    cell_error(problem->code, place, text, problem->text);
  }
  return value;
}

double prior_cell(const CellPlace& place, std::string_view text) {
  const double value = double_cell(place, text);
  if (const std::optional<Problem> problem = prior_problem(value)) {
    cell_error(problem->code, place, text, problem->text);
  }
  return value;
}

/// Appends the S lines of the next site: `values` in the order of the
/// trait table, made relative by their sum in that order unless already
/// relative. Priors are set later.
void append_site(SiteTable& out, const TableFile& file, long line, std::span<const double> values,
                 bool relative) {
  // The caller must have pushed the site's name already: its last entry names the site in an
  // error, and the size of the list is the quadrat number, counted from 1.
  input::AbundanceTable& table = out.table;
  if (const std::optional<Problem> problem =
          append_relative(values, relative, out.sites.back(), table.abundance)) {
    row_error(problem->code, file, line, problem->text);
  }
  const auto position = static_cast<float>(out.sites.size());
  // Abundance, quadrat and state grow by the same S entries, so one index addresses a line in all
  // three. State i + 1 is the species at position i of the trait table.
  for (std::size_t i = 0; i < values.size(); ++i) {
    table.quadrat.push_back(position);
    table.state.push_back(static_cast<float>(i + 1));
  }
}

std::string_view kind_name(PriorChoice::Kind kind) {
  switch (kind) {
    case PriorChoice::Kind::unspecified:
      return "unspecified";
    case PriorChoice::Kind::uniform:
      return "uniform";
    case PriorChoice::Kind::mean:
      return "mean";
    case PriorChoice::Kind::file:
      return "from a file";
  }
  return "";
}

Separator separator_of(const std::string& path) {
  // The dot must belong to the last part of the path: "runs.tsv/priors" has a slash after it and
  // is read with commas. Going through column_name makes "PRIORS.TSV" a tab table too.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && path.find('/', dot) == std::string::npos &&
      column_name(std::string_view(path).substr(dot)) == ".tsv") {
    return Separator::tab;
  }
  return Separator::comma;
}

/// A table of one value per species: a header naming the columns species
/// and `value` (letter case ignored, other columns ignored), then a row for
/// every species of `species` (names, or state numbers "1" to "S"), each
/// once. Hands each row's species (from 0) and its value cell to `take`.
/// `value` names the value in the errors ("a prior").
template <class Take>
void read_species_rows(TableFile& file, const std::vector<std::string>& species,
                       std::string_view column, std::string_view value, bool numbered, Take take) {
  Row row;
  read_header(file, row);
  const NamedColumns columns(file, row, {"species", column});
  columns.require(file, row, 2);
  // Kept as a number because `row` is reused for the data rows, which replace the header's cells.
  const std::size_t width = row.cells.size();
  const NameIndex index = index_of(species);
  // Line on which each species was given, with 0 for not yet. The header takes up a line before
  // any data row, so a real line number cannot be 0.
  std::vector<long> lines(species.size(), 0);
  while (file.next(row)) {
    check_width(file, row, width);
    const CellPlace name_place{file, row.line, columns.at(0) + 1};
    const std::string_view raw = row.cells[columns.at(0)];
    // State numbers are looked up as text among "1" to "S", so "01" does not match "1".
    const auto found = index.find(name_cell(name_place, raw));
    if (found == index.end()) {
      cell_error("MT-15", name_place, raw,
                 numbered ? "is not a state number from 1 to " + std::to_string(species.size())
                          : std::string("is not a species of the trait table"));
    }
    const auto i = static_cast<std::size_t>(found->second);
    if (lines[i] != 0) {
      cell_error(
          "MT-15", name_place, raw,
          "is given " + std::string(value) + " again (also line " + std::to_string(lines[i]) + ")");
    }
    // Marked before the value is handed on; the same entry serves the repeat test above and the
    // completeness test after the loop.
    lines[i] = row.line;
    take(i, CellPlace{file, row.line, columns.at(1) + 1}, row.cells[columns.at(1)]);
  }
  // Rows may come in any order, so a gap shows only at the end of the file. The first missing
  // species in table order is the one reported.
  for (std::size_t i = 0; i < species.size(); ++i) {
    if (lines[i] != 0) continue;
    runtime::error_stop("MT-15",
                        title(file) + " has no " + std::string(column) + " for " +
                            (numbered ? "state " + species[i]
                                      : "species " + textio::quoted(species[i], kShownCharacters) +
                                            " of the trait table"));
  }
}

/// The priors of every species from a table of species and prior.
std::vector<double> read_prior_file(const std::string& path, const TraitTable& traits) {
  TableFile file(path, "prior table", separator_of(path));
  // Filled by species position, not by row, so the file's order does not matter. The zeros are
  // placeholders: read_species_rows ends the run unless every species got a value.
  std::vector<double> priors(traits.species.size(), 0.0);
  read_species_rows(file, traits.species, "prior", "a prior", false,
                    [&](std::size_t i, const CellPlace& place, std::string_view cell) {
                      priors[i] = prior_cell(place, cell);
                      if (const std::optional<Problem> problem =
                              zero_prior_problem(priors[i], traits.species[i])) {
                        cell_error(problem->code, place, cell, problem->text);
                      }
                    });
  return priors;
}

/// Sets the priors that the choice asks for (all but a long table's prior
/// column, which the caller has set).
void set_priors(SiteTable& out, const TableFile& abundances, const TraitTable& traits,
                const PriorChoice& choice) {
  // Needs the sites and their abundances complete: Q is taken from the site list, and the mean
  // choice averages over the whole abundance column.
  const std::size_t S = traits.species.size();
  const std::size_t Q = out.sites.size();
  std::vector<double>& prior = out.table.prior;
  prior.resize(S * Q);
  switch (choice.kind) {
    case PriorChoice::Kind::unspecified:
    case PriorChoice::Kind::uniform: {
      const double uniform = 1.0 / static_cast<double>(S);
      std::fill(prior.begin(), prior.end(), uniform);
      return;
    }
    case PriorChoice::Kind::mean: {
      std::vector<double> mean;
      if (const std::optional<Problem> problem =
              mean_priors(out.table.abundance, S, traits.species, mean)) {
        runtime::error_stop(problem->code, title(abundances) + ": " + problem->text);
      }
      for (std::size_t q = 0; q < Q; ++q) {
        // Site q owns the S entries from q * S on, so with S = 3 the third site is written at 6 to
        // 8. Each site gets the same means.
        std::copy(mean.begin(), mean.end(), prior.begin() + static_cast<std::ptrdiff_t>(q * S));
      }
      return;
    }
    case PriorChoice::Kind::file: {
      // The file is read once and its priors are then repeated for each site.
      const std::vector<double> priors = read_prior_file(choice.path, traits);
      for (std::size_t q = 0; q < Q; ++q) {
        std::copy(priors.begin(), priors.end(), prior.begin() + static_cast<std::ptrdiff_t>(q * S));
      }
      return;
    }
  }
}

/// The line on which a long table first gives a site-species pair that it
/// gives again on `again`: the file is read anew up to there.
long first_line_of_pair(const TableFile& table, Separator separator, std::size_t site_column,
                        std::size_t species_column, const std::string& site,
                        const std::string& species, long again) {
  // The main pass remembers only whether a pair was given, not where, so the line is looked up
  // here when an error needs it. A second TableFile leaves the caller's own reading position
  // alone.
  TableFile file(table.path(), table.what(), separator);
  Row row;
  file.next(row);
  // Rows before `again` passed the width and name checks in the main pass, so their cells can be
  // indexed directly.
  while (file.next(row) && row.line < again) {
    const std::string s = name_cell({file, row.line, site_column + 1}, row.cells[site_column]);
    const std::string p =
        name_cell({file, row.line, species_column + 1}, row.cells[species_column]);
    if (s == site && p == species) return row.line;
  }
  return 0;
}

}  // namespace

TraitTable read_trait_table(const std::string& path, Separator separator,
                            const TraitChoice& choose) {
  TableFile file(path, "trait table", separator);
  TraitTable traits;
  Row row;
  read_header(file, row);
  const std::size_t width = row.cells.size();
  // The first column holds the species and its header text is not looked at; traits start at the
  // second, so a header "species,a,b" has a width of 3 and T = 2.
  if (width < 2) row_error("MT-14", file, row.line, "has a header without a trait");
  const std::size_t T = width - 1;
  // The limit applies to the traits that are read. With a chooser the header may hold more, and
  // the assert below covers the number chosen.
  if (!choose && T > static_cast<std::size_t>(cap::kMaxTraits)) {
    row_error("MT-14", file, row.line,
              "has a header of " + std::to_string(T) + " traits; at most " +
                  std::to_string(cap::kMaxTraits) + " are allowed");
  }
  NameIndex trait_column;
  for (std::size_t c = 1; c < width; ++c) {
    const CellPlace place{file, row.line, c + 1};
    std::string name = name_cell(place, row.cells[c]);
    // The stored number is the column counted from 1, ready for the error text. The name is copied
    // into the map before it is moved into trait_names.
    const auto [found, added] = trait_column.emplace(name, static_cast<std::int32_t>(c + 1));
    if (!added) {
      cell_error("MT-15", place, row.cells[c],
                 "names a trait again (also column " + std::to_string(found->second) + ")");
    }
    traits.trait_names.push_back(std::move(name));
  }
  // The traits read, by number from 1.
  std::vector<std::int32_t> chosen;
  if (choose) {
    // The chooser sees every trait name of the header and answers with numbers from 1. trait_names
    // keeps the full list, so it can be longer than the matrix has columns.
    chosen = choose(traits.trait_names);
  } else {
    for (std::size_t j = 1; j <= T; ++j) chosen.push_back(static_cast<std::int32_t>(j));
  }
  assert(chosen.size() <= static_cast<std::size_t>(cap::kMaxTraits));
  const std::size_t U = chosen.size();

  // By rows as read; by columns once the number of states is known.
  std::vector<float> rows;
  NameIndex species_line;
  while (file.next(row)) {
    check_width(file, row, width);
    const CellPlace place{file, row.line, 1};
    std::string name = name_cell(place, row.cells[0]);
    // The line is stored with the name, so a species met again can point to its first row. This
    // comes before the trait cells are read.
    const auto [found, added] = species_line.emplace(name, static_cast<std::int32_t>(row.line));
    if (!added) {
      cell_error("MT-15", place, row.cells[0],
                 "names a species again (also line " + std::to_string(found->second) + ")");
    }
    const std::string of_species = " of species " + textio::quoted(name, kShownCharacters);
    for (const std::int32_t trait : chosen) {
      // Trait number t is also its cell index, because cell 0 is the species, while its name is at
      // t - 1 in trait_names.
      const auto c = static_cast<std::size_t>(trait);
      rows.push_back(single_cell(
          {file, row.line, c + 1}, row.cells[c],
          "trait " + textio::quoted(traits.trait_names[c - 1], kShownCharacters) + of_species));
    }
    traits.species.push_back(std::move(name));
  }
  if (traits.species.size() < 2) {
    runtime::error_stop("MT-03", title(file) + " has fewer than 2 states");
  }
  const auto S = static_cast<std::int32_t>(traits.species.size());
  traits.matrix.resize(S, static_cast<std::int32_t>(U));
  // Set only when there was a choice, so that matrix column j can be traced back to the header
  // trait chosen[j].
  if (choose) traits.matrix.columns = chosen;
  const MatrixView<float> values = traits.matrix.view();
  for (std::int32_t i = 0; i < S; ++i) {
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(U); ++j) {
      // Turns the row order into matrix order: with U = 3 chosen traits, the first trait of the
      // second species is rows[1 * 3 + 0] = rows[3].
      values(i, j) = rows[static_cast<std::size_t>(i) * U + static_cast<std::size_t>(j)];
    }
  }
  return traits;
}

SiteTable read_long_table(const std::string& path, Separator separator, const TraitTable& traits,
                          const AbundanceChoice& choice) {
  // The values are positions in the list of names given to NamedColumns below, so both must keep
  // the same order. The prior column stands last because only the first three are required.
  enum : std::size_t { kSite, kSpecies, kAbundance, kPrior };
  TableFile file(path, "abundance table", separator);
  Row row;
  read_header(file, row);
  const NamedColumns columns(file, row, {"site", "species", "abundance", "prior"});
  columns.require(file, row, 3);
  const bool prior_column = columns.has(kPrior);
  // A prior column counts as a choice of its own, so any other explicit choice, even uniform,
  // conflicts with it.
  if (prior_column && choice.prior.kind != PriorChoice::Kind::unspecified) {
    cell_error("MT-14", {file, row.line, columns.at(kPrior) + 1}, row.cells[columns.at(kPrior)],
               "is a prior column, and the priors are chosen " +
                   std::string(kind_name(choice.prior.kind)) + " too: the two exclude each other");
  }
  const std::size_t width = row.cells.size();
  const long header_line = row.line;
  const std::size_t S = traits.species.size();
  const NameIndex species = index_of(traits.species);

  // Per site, in order of first appearance: each species' value (0 where
  // missing), whether a row gave it, and its prior.
  NameIndex site_index;
  SiteTable out;
  std::vector<long> first_line;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<bool>> present;
  std::vector<std::vector<double>> priors;
  // Tracks whether a species has a row in some site, even one with abundance 0; those without one
  // become absent_species.
  std::vector<bool> named(S, false);
  UnknownSpecies unknown;

  while (file.next(row)) {
    check_width(file, row, width);
    const std::string site =
        name_cell({file, row.line, columns.at(kSite) + 1}, row.cells[columns.at(kSite)]);
    const CellPlace species_place{file, row.line, columns.at(kSpecies) + 1};
    const std::string_view species_raw = row.cells[columns.at(kSpecies)];
    const std::string name = name_cell(species_place, species_raw);
    // The abundance and prior cells are checked before the species is looked up, so a bad number
    // ends the run even on a row with an unknown species.
    const double value = abundance_cell({file, row.line, columns.at(kAbundance) + 1},
                                        row.cells[columns.at(kAbundance)], choice.relative);
    const double prior = prior_column ? prior_cell({file, row.line, columns.at(kPrior) + 1},
                                                   row.cells[columns.at(kPrior)])
                                      : 0.0;

    // The number offered is the current count of sites, so a new site gets the next position from
    // 0 and a known one keeps its own. Rows of a site need not stand together.
    const auto [place, added] =
        site_index.emplace(site, static_cast<std::int32_t>(out.sites.size()));
    if (added) {
      out.sites.push_back(site);
      first_line.push_back(row.line);
      values.emplace_back(S, 0.0);
      present.emplace_back(S, false);
      if (prior_column) priors.emplace_back(S, 0.0);
    }
    const auto found = species.find(name);
    if (found == species.end()) {
      unknown.add(species_place, species_raw, name);
      // Reading goes on so that the final error can name several unknown species; the row's value
      // is dropped, which does no harm because stop_if_any ends the run.
      continue;
    }
    const auto q = static_cast<std::size_t>(place->second);
    const auto i = static_cast<std::size_t>(found->second);
    // A separate flag is needed because 0 is both the fill value and a legitimate abundance.
    if (present[q][i]) {
      const long first = first_line_of_pair(file, separator, columns.at(kSite),
                                            columns.at(kSpecies), site, name, row.line);
      row_error("MT-15", file, row.line,
                "gives site " + textio::quoted(site, kShownCharacters) + " and species " +
                    textio::quoted(name, kShownCharacters) + " again (also line " +
                    std::to_string(first) + ")");
    }
    present[q][i] = true;
    named[i] = true;
    values[q][i] = value;
    if (prior_column) priors[q][i] = prior;
  }
  // Must come before the tables are built, since rows with unknown species were left out of the
  // sums.
  unknown.stop_if_any(file);
  if (out.sites.empty()) row_error("MT-14", file, header_line, "has no row after its header");

  const std::size_t Q = out.sites.size();
  if (prior_column) {
    for (std::size_t q = 0; q < Q; ++q) {
      for (std::size_t i = 0; i < S; ++i) {
        // A missing abundance can stand as 0, but a prior has no such default. The error points to
        // the row that introduced the site.
        if (present[q][i]) continue;
        row_error("MT-15", file, first_line[q],
                  "site " + textio::quoted(out.sites[q], kShownCharacters) +
                      ", first given here, has no row for species " +
                      textio::quoted(traits.species[i], kShownCharacters) +
                      "; with a prior column every site needs a row for every species");
      }
    }
  }
  // append_site takes the site's name and number from the end of out.sites, so the list is emptied
  // and filled again one site at a time.
  std::vector<std::string> sites = std::move(out.sites);
  out.sites.clear();
  out.table.quadrat.reserve(Q * S);
  out.table.state.reserve(Q * S);
  out.table.abundance.reserve(Q * S);
  for (std::size_t q = 0; q < Q; ++q) {
    out.sites.push_back(std::move(sites[q]));
    append_site(out, file, first_line[q], values[q], choice.relative);
    // Swapping with an empty vector releases the site's doubles at once, so they do not all stay
    // in memory while the output columns grow.
    std::vector<double>().swap(values[q]);
  }
  for (std::size_t i = 0; i < S; ++i) {
    if (!named[i]) out.absent_species.push_back(traits.species[i]);
  }
  if (prior_column) {
    out.table.prior.reserve(Q * S);
    // Sites follow in order of first appearance and species in trait table order, the same line
    // order as the abundances.
    for (std::size_t q = 0; q < Q; ++q) {
      out.table.prior.insert(out.table.prior.end(), priors[q].begin(), priors[q].end());
    }
  } else {
    // Runs after the last append_site, because the mean choice reads the finished abundances.
    set_priors(out, file, traits, choice.prior);
  }
  return out;
}

SiteTable read_community_table(const std::string& path, Separator separator,
                               const TraitTable& traits, const AbundanceChoice& choice) {
  TableFile file(path, "community table", separator);
  Row row;
  read_header(file, row);
  const std::size_t width = row.cells.size();
  const long header_line = row.line;
  const std::size_t S = traits.species.size();
  const NameIndex species = index_of(traits.species);

  // The species of each column from the second on; the columns of a species.
  std::vector<std::size_t> species_of(width, 0);
  // Column of each species counted from 1, with 0 for none. It serves both the repeat test and the
  // list of absent species.
  std::vector<std::size_t> column_of(S, 0);
  UnknownSpecies unknown;
  NameIndex unknown_column;
  for (std::size_t c = 1; c < width; ++c) {
    const CellPlace place{file, row.line, c + 1};
    const std::string name = name_cell(place, row.cells[c]);
    const auto found = species.find(name);
    // Stays 0 for a first appearance, else holds the earlier column. Known species find it in
    // column_of and unknown ones in unknown_column, so a repeat is caught for both and ends the
    // run before the unknown species are listed.
    std::size_t again = 0;
    if (found == species.end()) {
      const auto [seen, added] = unknown_column.emplace(name, static_cast<std::int32_t>(c + 1));
      if (!added) again = static_cast<std::size_t>(seen->second);
      unknown.add(place, row.cells[c], name);
    } else {
      const auto i = static_cast<std::size_t>(found->second);
      again = column_of[i];
      column_of[i] = c + 1;
      species_of[c] = i;
    }
    if (again != 0) {
      cell_error("MT-15", place, row.cells[c],
                 "names a species again (also column " + std::to_string(again) + ")");
    }
  }
  // Past this point species_of is right for every column from the second on; an unknown one would
  // still hold the initial 0 and write into the first species.
  unknown.stop_if_any(file);
  if (width < 2) row_error("MT-14", file, row.line, "has a header without a species");

  SiteTable out;
  NameIndex site_line;
  // Shared by all rows: each row overwrites the species that have a column, and those without one
  // keep the 0 set here.
  std::vector<double> values(S, 0.0);
  while (file.next(row)) {
    check_width(file, row, width);
    const CellPlace place{file, row.line, 1};
    std::string site = name_cell(place, row.cells[0]);
    const auto [found, added] = site_line.emplace(site, static_cast<std::int32_t>(row.line));
    if (!added) {
      cell_error("MT-15", place, row.cells[0],
                 "names a site again (also line " + std::to_string(found->second) + ")");
    }
    for (std::size_t c = 1; c < width; ++c) {
      // Puts the cell at its trait table position: with species a, b and a header "site,b,a",
      // column 1 goes to values[1] and column 2 to values[0].
      values[species_of[c]] =
          abundance_cell({file, row.line, c + 1}, row.cells[c], choice.relative);
    }
    // The name goes in first because append_site reads it back from the end of the list.
    out.sites.push_back(std::move(site));
    append_site(out, file, row.line, values, choice.relative);
  }
  if (out.sites.empty()) row_error("MT-14", file, header_line, "has no row after its header");
  for (std::size_t i = 0; i < S; ++i) {
    if (column_of[i] == 0) out.absent_species.push_back(traits.species[i]);
  }
  set_priors(out, file, traits, choice.prior);
  return out;
}

std::vector<std::int32_t> read_strata_table(const std::string& path, Separator separator,
                                            const std::vector<std::string>& species,
                                            std::int32_t states) {
  // An empty species list means that the rows are labelled by state number; `states` is used only
  // then.
  const bool numbered = species.empty();
  std::vector<std::string> names = species;
  for (std::int32_t i = 1; numbered && i <= states; ++i) names.push_back(std::to_string(i));
  TableFile file(path, "strata table", separator);
  // Groups are numbered in the order they are first named.
  std::unordered_map<std::string, std::int32_t> groups;
  std::vector<std::int32_t> labels(names.size(), 0);
  std::vector<std::int32_t> sizes;
  read_species_rows(file, names, "group", "a group", numbered,
                    [&](std::size_t i, const CellPlace& place, std::string_view cell) {
                      // groups.size() is taken before the insertion, so a new name gets the next
                      // number from 0. Rows with groups x, y, x get labels 0, 1, 0 and sizes 2 and
                      // 1.
                      const auto [at, fresh] = groups.emplace(
                          name_cell(place, cell), static_cast<std::int32_t>(groups.size()));
                      if (fresh) sizes.push_back(0);
                      // Labels are stored by species position although group numbers follow the
                      // file's rows, so reordering the rows can renumber the groups but not change
                      // who shares one.
                      labels[i] = at->second;
                      ++sizes[static_cast<std::size_t>(at->second)];
                    });
  // A single group of two or more species is enough to go on, since those can trade places; groups
  // of one may stand beside it.
  if (std::all_of(sizes.begin(), sizes.end(), [](std::int32_t n) { return n < 2; })) {
    runtime::error_stop("MT-16", title(file) +
                                     " puts every species in a group of its own, so "
                                     "no permutation moves any: nothing to test");
  }
  return labels;
}

}  // namespace tables
