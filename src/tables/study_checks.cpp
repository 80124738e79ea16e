/*
 * Decides whether a value of a study is acceptable and does the arithmetic that the array and file
 * paths must share. A check returns a Problem rather than ending the run, so the caller can add
 * the cell or array place it knows. Finiteness has to be tested before sign or zero, since those
 * comparisons let NaN through. Abundances pass from abundance_value to append_relative, and its
 * output feeds mean_priors; the warning functions only build text.
 */
#include "tables/study_checks.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "textio/printable.h"

namespace tables {

std::string_view trimmed(std::string_view text) {
  // Text of blanks alone brings first up to last, which yields an empty view for name_problem to
  // reject. The result points into the argument and is valid only as long as that text.
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

std::optional<Problem> name_problem(std::string_view name) {
  if (name.empty()) return Problem{"MT-14", "is empty; every name cell needs a name"};
  if (!textio::valid_utf8(name)) return Problem{"MT-14", "is not valid UTF-8"};
  // A NUL byte is well-formed UTF-8, so it needs a test of its own.
  if (name.find('\0') != std::string_view::npos) {
    return Problem{"MT-15", "holds a NUL byte, which no name may hold"};
  }
  return std::nullopt;
}

std::optional<Problem> double_problem(double value) {
  if (!std::isfinite(value)) return Problem{"MT-14", "is not a number"};
  return std::nullopt;
}

std::optional<Problem> single_problem(double value) {
  if (std::optional<Problem> problem = double_problem(value)) return problem;
  // NaN and infinities have returned above, so what trips this is a finite double that overflows,
  // such as 1e39 against a float limit of about 3.4e38.
  if (std::isinf(static_cast<float>(value))) {
    return Problem{"MT-14", "is beyond single precision"};
  }
  return std::nullopt;
}

double abundance_value(double value, bool relative) {
  return relative ? static_cast<double>(static_cast<float>(value)) : value;
}

std::optional<Problem> abundance_problem(double value) {
  if (value < 0.0) return Problem{"MT-16", "is a negative abundance"};
  return std::nullopt;
}

std::optional<Problem> prior_problem(double value) {
  if (value < 0.0) return Problem{"MT-16", "is a negative prior"};
  return std::nullopt;
}

std::optional<Problem> zero_prior_problem(double value, std::string_view species) {
  if (value != 0.0) return std::nullopt;
  return Problem{"MT-16", "is a prior of 0 for species " +
                              textio::quoted(species, kShownCharacters) +
                              ", which the fits cannot take: a prior must be above 0"};
}

std::optional<Problem> append_relative(std::span<const double> values, bool relative,
                                       std::string_view site, std::vector<float>& out) {
  // Floating-point sums depend on order, so values must come in species order to reproduce the
  // same bits. The values 1, 3 and 4 sum to 8 and give 0.125, 0.375 and 0.5.
  double sum = 0.0;
  for (const double value : values) sum += value;
  if (sum == 0.0) {
    return Problem{"MT-16", "site " + textio::quoted(site, kShownCharacters) +
                                " has abundances that sum to 0"};
  }
  // Finite values can still overflow together: 1e308 twice gives infinity, and dividing by it
  // would turn each share into 0.
  if (!std::isfinite(sum)) {
    return Problem{"MT-16", "site " + textio::quoted(site, kShownCharacters) +
                                " has abundances whose sum is beyond double precision"};
  }
  for (const double value : values) {
    out.push_back(static_cast<float>(relative ? value : value / sum));
  }
  return std::nullopt;
}

std::optional<Problem> mean_priors(std::span<const float> abundance, std::size_t S,
                                   std::span<const std::string> species,
                                   std::vector<double>& mean) {
  // S must not be 0. On a problem, mean is left partly divided, so it counts only when no problem
  // is returned.
  const std::size_t Q = abundance.size() / S;
  mean.assign(S, 0.0);
  for (std::size_t q = 0; q < Q; ++q) {
    for (std::size_t i = 0; i < S; ++i) mean[i] += static_cast<double>(abundance[q * S + i]);
  }
  for (std::size_t i = 0; i < S; ++i) {
    mean[i] /= static_cast<double>(Q);
    if (mean[i] == 0.0) {
      return Problem{"MT-16", "species " + textio::quoted(species[i], kShownCharacters) +
                                  " has abundance 0 in every site, so its mean prior is 0"};
    }
  }
  return std::nullopt;
}

std::optional<std::string> absent_species_warning(std::span<const std::string> absent,
                                                  std::size_t S, std::string_view traits,
                                                  std::string_view abundances) {
  // The min keeps first() within the span, and the full count goes along with it: 7 absent species
  // give 5 names and a total of 7.
  constexpr std::size_t kNamedAbsent = 5;
  const std::size_t count = absent.size();
  if (count == 0) return std::nullopt;
  return std::to_string(count) + " of the " + std::to_string(S) + " species of " +
         std::string(traits) + (count == 1 ? " has" : " have") + " no abundance in " +
         std::string(abundances) + ", so " + (count == 1 ? "it has" : "they have") +
         " abundance 0 in every site: " +
         textio::quoted_list(absent.first(std::min(count, kNamedAbsent)), count);
}

namespace {

template <class T>
std::string shortest(T value) {
  // The template keeps the value's own precision: a float 0.1 prints as 0.1, not with the longer
  // digits of its double value.
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

}  // namespace

std::optional<std::string> sums_off_one_warning(const input::AbundanceTable& table, std::size_t S,
                                                std::span<const std::string> sites,
                                                std::string_view file) {
  // Near a sum of 1 the rounding allowance adds 2^-24, about 6e-8, so the limit in effect is about
  // 1.06e-6.
  constexpr double kOff = 1e-6;
  constexpr std::size_t kNamed = 5;
  std::vector<std::string> off;
  std::size_t count = 0;
  for (std::size_t q = 0; (q + 1) * S <= table.abundance.size(); ++q) {
    double sum = 0.0;
    for (std::size_t i = 0; i < S; ++i) sum += table.abundance[q * S + i];
    // Each value is read in single precision, which moves it by at most
    // 2^-24 of itself: values written to sum within 1e-6 of 1 pass.
    if (!(std::fabs(sum - 1.0) > kOff + std::ldexp(sum, -24))) continue;
    // Counting goes on after the fifth site while the list stops growing, which gives "and 2 more"
    // for 7 sites.
    if (++count > kNamed) continue;
    off.push_back((sites.empty() ? "quadrat " + shortest(table.quadrat[q * S])
                                 : "site " + textio::quoted(sites[q])) +
                  " (" + shortest(sum) + ")");
  }
  if (count == 0) return std::nullopt;
  std::string line = "the relative abundances of " + std::to_string(count) +
                     (count == 1 ? " site" : " sites") + " of " + std::string(file) +
                     " do not sum to 1: ";
  for (std::size_t k = 0; k < off.size(); ++k) line += (k == 0 ? "" : ", ") + off[k];
  if (count > kNamed) line += " and " + std::to_string(count - kNamed) + " more";
  return line + "; D and the p-value take them as they are";
}

}  // namespace tables
