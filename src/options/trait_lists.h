#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/capacity.h"
#include "input/trait_matrix.h"

namespace options {

/// The two trait lists of a run as given, each item a trait number (digits
/// only) or a trait name, and the trait numbers they resolve to (from 1, in
/// the order given). The refusals name them --test and --given.
struct TraitLists {
  const std::vector<std::string>& test_items;
  const std::vector<std::string>& given_items;
  std::vector<std::int32_t>& test;
  std::vector<std::int32_t>& given;
};

/// The refusal of trait lists of `tested` and `given` items that a run
/// within `limits` cannot take: no tested trait, or more traits than it
/// holds. None when their sizes can run.
std::optional<std::string> trait_list_size_refusal(std::size_t tested, std::size_t given,
                                                   const cap::Limits& limits);

/// Resolves the items of `lists` into their trait numbers: an item of digits
/// only is a trait column from 1 to T, anything else one of `names` (a
/// trait table's, compared byte for byte). Returns the line that refuses
/// the lists, if they cannot run: an item that names no trait (with names,
/// the names listed and a near one suggested), or a trait named twice, in
/// one list or in both.
std::optional<std::string> resolve_trait_lists(const TraitLists& lists, std::int32_t T,
                                               std::span<const std::string> names);

/// The refusal of a trait number outside 1 to T, as given `item`, in `flag`.
std::string trait_number_refusal(std::string_view flag, std::string_view item, std::int32_t T,
                                 bool named);

/// The refusal of the first trait of the resolved lists (the test's, then
/// the given's: items as given, trait numbers) whose scaled values in
/// `scaled` (every trait of a table, or those read) are not all finite: a
/// constant trait, which no fit can use. None when every one is usable.
std::optional<std::string> unusable_trait_refusal(std::span<const std::string> test_items,
                                                  std::span<const std::int32_t> test,
                                                  std::span<const std::string> given_items,
                                                  std::span<const std::int32_t> given,
                                                  std::int32_t T, const input::TraitMatrix& scaled);

/// An item of a trait list in a message: a number as it is, anything else
/// quoted and printable.
std::string as_given(std::string_view item);

}  // namespace options
