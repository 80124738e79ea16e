#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "textio/line_io.h"

namespace textio {

/// One variable of a free-form read: a 32-bit integer, a single or a double
/// real. The pointer's type decides how the input text is converted.
using Target = std::variant<std::int32_t*, float*, double*>;

/// What a free-form read did: whether it stopped at the end of the input
/// (only with an end-of-file branch), and which items received a value (bit i
/// for item i; an item skipped by a null or a "/" keeps its old value).
struct ReadResult {
  bool end_of_file = false;
  std::uint32_t filled = 0;
};

/// One free-form read statement of at most 32 items, starting on a new line.
/// Ends the run with IO-07, IO-11, IO-37 or IO-38 on input that is not a
/// value of the item's kind; at the end of the input it reports the end when
/// `eof_branch` is set and ends the run with IO-09 otherwise.
ReadResult read_free(LineSource& in, std::span<const Target> items, bool eof_branch);
ReadResult read_free(LineSource& in, std::initializer_list<Target> items, bool eof_branch);

/// Converts one value's text (a single number, as a field of a free-form
/// read holds it) into `target`, exactly as a read does; ends the run with
/// IO-07, IO-37 or IO-38 where the read would.
void convert_value(std::string_view text, const Target& target);

/// The text read from a new line with a field of `width` characters into a
/// text of `length` (line padded with blanks, nothing interpreted). Ends the
/// run with IO-09 at the end of the input.
std::string read_text(LineSource& in, int width, int length);

}  // namespace textio
