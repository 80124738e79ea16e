#include "options/trait_lists.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "options/rules.h"
#include "textio/printable.h"

namespace options {
namespace {

/// Whether `item` is digits only: a trait number rather than a name.
bool digits_only(std::string_view item) {
  return !item.empty() && item.find_first_not_of("0123456789") == std::string_view::npos;
}

/// The trait number an item of a list names: digits only are a trait
/// number from 1 to T, anything else one of `names`; nothing when it names
/// no trait.
std::optional<std::int32_t> trait_number(std::string_view item, std::int32_t T,
                                         std::span<const std::string> names) {
  if (digits_only(item)) {
    std::int32_t column = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), column);
    if (error != std::errc() || end != item.data() + item.size() || column < 1 || column > T) {
      return std::nullopt;
    }
    return column;
  }
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (names[j] == item) return static_cast<std::int32_t>(j + 1);
  }
  return std::nullopt;
}

/// `text` with its ASCII letters in lower case.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

/// The fewest bytes to insert, delete or replace to make `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance between the
  // part of `a` done so far and the first j bytes of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({replace, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

/// The name of `names` nearest `item` when it differs only in letter case
/// or by one or two letters (fewer than the shorter of the two has), the
/// first of the nearest; none otherwise.
std::optional<std::string> near_name(std::string_view item, std::span<const std::string> names) {
  constexpr std::size_t kMostEdits = 2;
  const std::string typed = lower_case(item);
  std::optional<std::string> nearest;
  std::size_t best = kMostEdits + 1;
  for (const std::string& name : names) {
    const std::size_t edits = edit_distance(typed, lower_case(name));
    if (edits < best && edits < std::min(typed.size(), name.size())) {
      best = edits;
      nearest = name;
    }
  }
  return nearest;
}

/// The refusal of an item of `flag` that names no trait.
std::string unknown_trait(std::string_view flag, const std::string& item, std::int32_t T,
                          std::span<const std::string> names) {
  if (names.empty() || digits_only(item) || item.empty()) {
    return trait_number_refusal(flag, item, T, !names.empty());
  }
  // A trait database may have many columns: the line names the first ones,
  // each cut as a cell is in the table errors.
  constexpr std::size_t kListedTraits = 50;
  constexpr std::size_t kShownCharacters = 40;
  const std::optional<std::string> near = near_name(item, names);
  return std::string(flag) + " " + as_given(item) + ": no trait of that name; " +
         (near ? "did you mean " + textio::quoted(*near) + "? The traits are: "
               : "the traits are: ") +
         textio::quoted_list(names.first(std::min(names.size(), kListedTraits)), names.size(),
                             kShownCharacters);
}

}  // namespace

std::string trait_number_refusal(std::string_view flag, std::string_view item, std::int32_t T,
                                 bool named) {
  return std::string(flag) + " " + as_given(item) +
         " is refused: Please enter the column number of a trait from 1 to " + std::to_string(T) +
         (named ? ", or a trait name of the table." : ".");
}

std::optional<std::string> trait_list_size_refusal(std::size_t tested, std::size_t given,
                                                   const cap::Limits& limits) {
  if (tested == 0) return std::string("--test needs at least one trait");
  const auto G = static_cast<std::int32_t>(std::min<std::size_t>(tested, 1000));
  const Rule<std::int32_t> sizes = significance_size_rule(limits);
  if (!sizes.allowed(G)) {
    return "--test lists " + std::to_string(tested) + " traits: " + sizes.refusal;
  }
  const auto C = static_cast<std::int32_t>(std::min<std::size_t>(given, 1000));
  const Rule<std::int32_t> room = conditioning_size_rule(limits, G);
  if (!room.allowed(C))
    return "--given lists " + std::to_string(given) + " traits: " + room.refusal;
  return std::nullopt;
}

std::optional<std::string> resolve_trait_lists(const TraitLists& lists, std::int32_t T,
                                               std::span<const std::string> names) {
  struct List {
    std::string_view flag;
    const std::vector<std::string>& items;
    std::vector<std::int32_t>& columns;
  };
  const List both[] = {{"--test", lists.test_items, lists.test},
                       {"--given", lists.given_items, lists.given}};
  for (const List& list : both) {
    list.columns.clear();
    for (const std::string& item : list.items) {
      const std::optional<std::int32_t> column = trait_number(item, T, names);
      if (!column) return unknown_trait(list.flag, item, T, names);
      list.columns.push_back(*column);
    }
  }
  // Each trait once: within a list, then across the two.
  for (const List& list : both) {
    for (std::size_t k = 0; k < list.columns.size(); ++k) {
      for (std::size_t l = 0; l < k; ++l) {
        if (list.columns[l] != list.columns[k]) continue;
        const std::string& first = list.items[l];
        const std::string& again = list.items[k];
        return std::string(list.flag) +
               (first == again
                    ? " names " + as_given(first) + " twice"
                    : " names one trait twice, as " + as_given(first) + " and " + as_given(again)) +
               ": list each trait once";
      }
    }
  }
  for (std::size_t k = 0; k < lists.test.size(); ++k) {
    for (std::size_t l = 0; l < lists.given.size(); ++l) {
      if (lists.test[k] != lists.given[l]) continue;
      const std::string& tested = lists.test_items[k];
      const std::string& given = lists.given_items[l];
      return (tested == given ? "--test and --given both name " + as_given(tested)
                              : "--test " + as_given(tested) + " and --given " + as_given(given) +
                                    " name the same trait") +
             ": a trait is either tested or given";
    }
  }
  return std::nullopt;
}

std::optional<std::string> unusable_trait_refusal(std::span<const std::string> test_items,
                                                  std::span<const std::int32_t> test,
                                                  std::span<const std::string> given_items,
                                                  std::span<const std::int32_t> given,
                                                  std::int32_t T,
                                                  const input::TraitMatrix& scaled) {
  const input::UsableTraits usable = input::usable_traits(scaled);
  const struct {
    std::string_view flag;
    std::span<const std::string> items;
    std::span<const std::int32_t> columns;
  } both[] = {{"--test", test_items, test}, {"--given", given_items, given}};
  for (const auto& list : both) {
    for (std::size_t k = 0; k < list.columns.size(); ++k) {
      const std::int32_t j = scaled.index_of(list.columns[k]);
      if (j < 0 || !usable[static_cast<std::size_t>(j)]) {
        return std::string(list.flag) + " " + as_given(list.items[k]) +
               " is refused: " + column_rule(T, usable).refusal;
      }
    }
  }
  return std::nullopt;
}

std::string as_given(std::string_view item) {
  return digits_only(item) ? std::string(item) : textio::quoted(item);
}

}  // namespace options
