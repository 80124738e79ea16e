#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/abundance.h"

namespace tables {

/// What is wrong with a value of a study, whatever holds it (a table cell,
/// an array in memory): the error code and the problem as the error line
/// says it after the place and the value.
struct Problem {
  std::string_view code;
  std::string text;
};

/// Characters of a name shown in an error line before "...".
inline constexpr std::size_t kShownCharacters = 40;

/// A name with its blanks (spaces and tabs) around it dropped.
std::string_view trimmed(std::string_view text);

/// The problem of a name (trimmed): empty or not valid UTF-8 (MT-14), or
/// holding a NUL byte (MT-15).
std::optional<Problem> name_problem(std::string_view name);

/// The problem of a trait value or a single-precision abundance held as a
/// double: not finite (MT-14 "is not a number"), or beyond single precision.
std::optional<Problem> single_problem(double value);

/// The problem of a value held as a double that is not finite (MT-14 "is
/// not a number"), as no number cell can be.
std::optional<Problem> double_problem(double value);

/// An abundance as the study holds it before it is made relative: in single
/// precision when it is already relative, else as given.
double abundance_value(double value, bool relative);

/// A negative abundance or prior (MT-16).
std::optional<Problem> abundance_problem(double value);
std::optional<Problem> prior_problem(double value);
/// A prior of 0 for `species`, which no fit takes (MT-16).
std::optional<Problem> zero_prior_problem(double value, std::string_view species);

/// Appends the relative abundances of site `site` to `out`: `values` (in
/// species order) divided by their sum in that order, or as they are when
/// already `relative`, each rounded to single precision. The problem of a
/// site whose sum is 0 or beyond double precision (MT-16), nothing
/// appended then.
std::optional<Problem> append_relative(std::span<const double> values, bool relative,
                                       std::string_view site, std::vector<float>& out);

/// Each species' mean relative abundance over the Q sites of `abundance`
/// (Q by S, by sites), each sum in site order. The problem of a species
/// whose mean is 0 (MT-16).
std::optional<Problem> mean_priors(std::span<const float> abundance, std::size_t S,
                                   std::span<const std::string> species,
                                   std::vector<double>& mean);

/// The warning that `absent` of the S species of the trait file named
/// `traits` have no abundance in the file named `abundances` (the first few
/// named); none when no species is absent.
std::optional<std::string> absent_species_warning(std::span<const std::string> absent,
                                                  std::size_t S, std::string_view traits,
                                                  std::string_view abundances);

/// The warning that the relative abundances of some sites of `table` (S
/// lines a site), taken as they are, sum in double precision to more than
/// 1e-6 away from 1 (beyond what their reading in single precision moves
/// them), naming the first sites (by `sites`, or by quadrat number without
/// names) and their sums; `file` is the file as shown. None when every
/// site sums to 1.
std::optional<std::string> sums_off_one_warning(const input::AbundanceTable& table, std::size_t S,
                                                std::span<const std::string> sites,
                                                std::string_view file);

}  // namespace tables
