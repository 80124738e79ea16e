/*
 * Turns a study held in arrays into the trait and site tables, checking values on the way. Array
 * sizes are settled first, because the later steps index the arrays without bounds checks; then
 * come names, trait values, abundances site by site, and priors. The rules come from the shared
 * checks as optional problems, and the code here adds the place and ends the run on the first one
 * found. Priors go last since the mean choice reads the finished relative abundances.
 */
#include "tables/study_arrays.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "common/capacity.h"
#include "runtime/run_stop.h"
#include "tables/study_checks.h"
#include "textio/printable.h"

namespace tables {
namespace {

constexpr std::string_view kPlace = "study data";

[[noreturn]] void size_stop(const std::string& what) {
  throw runtime::RunStop(std::string(kPlace) + ": " + what, runtime::kExitUsage);
}

/// Ends the run with a value's problem: "*ERR* <code> study data, <where>:
/// "<value>" <problem>".
[[noreturn]] void value_stop(const Problem& problem, const std::string& where,
                             std::string_view value) {
  runtime::error_stop(problem.code, std::string(kPlace) + ", " + where + ": " +
                                        textio::quoted(value, kShownCharacters) + " " +
                                        problem.text);
}

std::string number_text(double value) {
  // The shortest text that reads back as the same double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 are enough and the error result needs no look.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string named(std::string_view what, const std::string& name) {
  return std::string(what) + " " + textio::quoted(name, kShownCharacters);
}

/// The names of `what` (species, trait, site), checked and trimmed as name
/// cells are, each once.
std::vector<std::string> checked_names(const std::vector<std::string>& given,
                                       std::string_view what) {
  std::vector<std::string> names;
  names.reserve(given.size());
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < given.size(); ++k) {
    const std::string where = std::string(what) + " " + std::to_string(k + 1);
    // Names are compared after trimming, so " oak" and "oak" count as the same name, while the
    // error shows the text as given.
    const std::string_view name = trimmed(given[k]);
    if (const std::optional<Problem> problem = name_problem(name)) {
      value_stop(*problem, where, given[k]);
    }
    // emplace leaves an earlier entry in place, so at->second is the position of the first use:
    // for traits a, b, a the third is reported with "also trait 1".
    const auto [at, added] = seen.emplace(std::string(name), k + 1);
    if (!added) {
      value_stop({"MT-15", "names a " + std::string(what) + " again (also " + std::string(what) +
                               " " + std::to_string(at->second) + ")"},
                 where, given[k]);
    }
    names.emplace_back(name);
  }
  return names;
}

void check_size(std::size_t have, std::size_t want, const std::string& what) {
  if (have == want) return;
  size_stop(what + " holds " + std::to_string(have) + " values where " + std::to_string(want) +
            " are needed");
}

}  // namespace

StudyTables study_tables(const StudyArrays& a) {
  StudyTables out;
  TraitTable& traits = out.traits;
  const std::size_t S = a.species.size();
  const std::size_t T = a.traits.size();
  const std::size_t Q = a.sites.size();
  if (T == 0) size_stop("there is no trait");
  if (T > static_cast<std::size_t>(cap::kMaxTraits)) {
    runtime::error_stop("MT-14", std::string(kPlace) + " has " + std::to_string(T) +
                                     " traits, more than the " + std::to_string(cap::kMaxTraits) +
                                     " a study may hold");
  }
  if (Q == 0) size_stop("there is no site");
  // Both size checks run before any indexing: the loops below read trait_values up to S * T - 1
  // and abundance up to Q * S - 1.
  check_size(a.trait_values.size(), S * T,
             "the trait values (" + std::to_string(S) + " species by " + std::to_string(T) +
                 " traits)");
  check_size(a.abundance.size(), Q * S,
             "the abundances (" + std::to_string(Q) + " sites by " + std::to_string(S) +
                 " species)");
  traits.trait_names = checked_names(a.traits, "trait");
  traits.species = checked_names(a.species, "species");
  if (S < 2) runtime::error_stop("MT-03", std::string(kPlace) + " has fewer than 2 states");
  traits.matrix.resize(static_cast<std::int32_t>(S), static_cast<std::int32_t>(T));
  for (std::size_t j = 0; j < T; ++j) {
    for (std::size_t i = 0; i < S; ++i) {
      // Source and matrix both keep a trait's S values together: with S = 3, the second species of
      // the second trait is at 1 * 3 + 1 = 4.
      const double value = a.trait_values[j * S + i];
      if (const std::optional<Problem> problem = single_problem(value)) {
        value_stop(*problem,
                   named("trait", traits.trait_names[j]) + " of " +
                       named("species", traits.species[i]),
                   number_text(value));
      }
      traits.matrix.values[j * S + i] = static_cast<float>(value);
    }
  }

  SiteTable& sites = out.sites;
  sites.sites = checked_names(a.sites, "site");
  input::AbundanceTable& table = sites.table;
  table.abundance.reserve(Q * S);
  // One buffer serves every site; the loop over species overwrites all S entries before
  // append_relative reads them.
  std::vector<double> values(S);
  for (std::size_t q = 0; q < Q; ++q) {
    for (std::size_t i = 0; i < S; ++i) {
      const double given = a.abundance[q * S + i];
      const double value = abundance_value(given, a.relative);
      // With relative abundances the given value is tested before the rounded one: 1e39 rounds to
      // infinity, which double_problem would report as not a number instead of beyond single
      // precision. The sign test comes last because NaN < 0 is false.
      std::optional<Problem> problem =
          a.relative ? single_problem(given) : std::optional<Problem>();
      if (!problem) problem = double_problem(value);
      if (!problem) problem = abundance_problem(value);
      if (problem) {
        value_stop(*problem,
                   "abundance of " + named("species", traits.species[i]) + " at " +
                       named("site", sites.sites[q]),
                   number_text(given));
      }
      values[i] = value;
    }
    if (const std::optional<Problem> problem =
            append_relative(values, a.relative, sites.sites[q], table.abundance)) {
      runtime::error_stop(problem->code, std::string(kPlace) + ": " + problem->text);
    }
    // One line per species, in step with the S abundances just appended: 2 sites and 3 species
    // give quadrats 1 1 1 2 2 2 and states 1 2 3 1 2 3.
    for (std::size_t i = 0; i < S; ++i) {
      table.quadrat.push_back(static_cast<float>(q + 1));
      table.state.push_back(static_cast<float>(i + 1));
    }
  }

  std::vector<double>& prior = table.prior;
  switch (a.prior_kind) {
    case PriorChoice::Kind::unspecified:
    case PriorChoice::Kind::uniform:
      prior.assign(Q * S, 1.0 / static_cast<double>(S));
      break;
    case PriorChoice::Kind::mean: {
      std::vector<double> mean;
      if (const std::optional<Problem> problem =
              mean_priors(table.abundance, S, traits.species, mean)) {
        runtime::error_stop(problem->code, std::string(kPlace) + ": " + problem->text);
      }
      for (std::size_t q = 0; q < Q; ++q) prior.insert(prior.end(), mean.begin(), mean.end());
      break;
    }
    case PriorChoice::Kind::file: {
      // S priors are shared by all sites, Q * S give each site its own. With one site the two
      // sizes coincide and the shared reading is taken; the values are the same and only the site
      // drops out of the error text.
      if (a.prior.size() != S) {
        check_size(a.prior.size(), Q * S,
                   "the priors (" + std::to_string(Q) + " sites by " + std::to_string(S) +
                       " species, or " + std::to_string(S) + " species)");
      }
      const bool each_site = a.prior.size() != S;
      for (std::size_t q = 0; q < Q; ++q) {
        for (std::size_t i = 0; i < S; ++i) {
          // For S = 3, q = 1 and i = 2, per-site priors are read at index 5 and shared ones at
          // index 2.
          const double value = a.prior[each_site ? q * S + i : i];
          std::optional<Problem> problem = double_problem(value);
          if (!problem) problem = prior_problem(value);
          if (!problem) problem = zero_prior_problem(value, traits.species[i]);
          if (problem) {
            value_stop(*problem,
                       "prior of " + named("species", traits.species[i]) +
                           (each_site ? " at " + named("site", sites.sites[q]) : std::string()),
                       number_text(value));
          }
          prior.push_back(value);
        }
      }
      break;
    }
  }
  return out;
}

}  // namespace tables
