#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace textio {

/// The length of the well-formed UTF-8 sequence that starts at `text[at]`
/// (1 to 4), or 0 when the bytes there are not one: a stray continuation
/// byte, an overlong form, a surrogate, a code point above U+10FFFF or a
/// sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

/// True when the whole of `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

/// `text` fit for one line of a message: control characters written as
/// escapes (\n, \t, \x1b), bytes that are not part of well-formed UTF-8 as
/// \xNN, everything else as it is. After `max_characters` characters (an
/// escape counts as one) the rest is left out and "..." ends the text.
std::string printable(std::string_view text, std::size_t max_characters = std::string_view::npos);

/// `text` printable (cut after `max_characters`) between double quotes, as
/// a message names a value: a<tab>b as "a\tb".
std::string quoted(std::string_view text, std::size_t max_characters = std::string_view::npos);

/// `names` listed as a sentence lists them, each quoted (cut after
/// `max_characters`): "a"; "a" and "b"; "a", "b" and "c". When `count`, the
/// number of names meant, is above names.size(), the rest are counted
/// instead: "a", "b" and 3 more.
std::string quoted_list(std::span<const std::string> names, std::size_t count,
                        std::size_t max_characters = std::string_view::npos);

}  // namespace textio
