#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "textio/console.h"
#include "textio/line_io.h"

namespace textio {

/// Writes `n` blank lines, each a free-form line holding one blank; nothing
/// for n <= 0.
void blanklines(LineSink& out, int n);

/// Writes each text as one free-form line.
void show_lines(LineSink& out, std::span<const std::string_view> lines);
void show_lines(LineSink& out, std::initializer_list<std::string_view> lines);

/// True when the answer, trailing blanks ignored, is "yes", "Yes" or "YES".
bool yes_test(std::string_view answer);

/// A yes/no answer: the first `width` characters of the next console line in
/// a 10-character text, blank padded.
std::string read_answer(Console& console, int width);

/// A file name as typed: the first 80 characters of the next console line,
/// blank padded, leading blanks kept.
std::string read_file_name(Console& console);

/// A 32-bit integer read free-form at a prompt. It starts at 0, so a lone
/// "," or "/" leaves 0. A value `allowed` refuses is answered by the one
/// free-form line `refusal`, and the next line is read; input that is no
/// integer ends the run with its input error.
std::int32_t ask_int(Console& console, std::function<bool(std::int32_t)> allowed,
                     std::string_view refusal);

/// A single real read at a prompt, with the same rules as `ask_int`.
float ask_real(Console& console, std::function<bool(float)> allowed, std::string_view refusal);

}  // namespace textio
