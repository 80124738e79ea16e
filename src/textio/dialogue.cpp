/*
 * Writes messages and reads typed answers through the free-form and text routines. Both numeric
 * questions share one loop that repeats until the caller's predicate accepts the value. Text
 * answers come back blank padded, so yes_test trims the end before comparing.
 */
#include "textio/dialogue.h"

#include "textio/free_read.h"
#include "textio/free_write.h"

namespace textio {
namespace {

constexpr int kAnswerLength = 10;
constexpr int kFileNameLength = 80;

template <typename Number>
Number ask_number(Console& console, const std::function<bool(Number)>& allowed,
                  std::string_view refusal) {
  // Set once, outside the loop: after a refusal, a lone "/" leaves the refused value in place, not
  // 0, and it is refused again.
  Number value = 0;
  for (;;) {
    read_free(console.input(), {&value}, false);
    if (allowed(value)) return value;
    write_free(console, {refusal});
  }
}

}  // namespace

void blanklines(LineSink& out, int n) {
  for (int i = 0; i < n; ++i) write_free(out, {std::string_view(" ")});
}

void show_lines(LineSink& out, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) write_free(out, {line});
}

void show_lines(LineSink& out, std::initializer_list<std::string_view> lines) {
  show_lines(out, std::span<const std::string_view>(lines.begin(), lines.size()));
}

bool yes_test(std::string_view answer) {
  const std::size_t end = answer.find_last_not_of(' ');
  // "yes" padded to ten characters has end 2, so three are kept; an empty or all-blank answer
  // becomes an empty word, which counts as no.
  const std::string_view word =
      end == std::string_view::npos ? std::string_view() : answer.substr(0, end + 1);
  return word == "yes" || word == "Yes" || word == "YES";
}

std::string read_answer(Console& console, int width) {
  return read_text(console.input(), width, kAnswerLength);
}

std::string read_file_name(Console& console) {
  return read_text(console.input(), kFileNameLength, kFileNameLength);
}

std::int32_t ask_int(Console& console, std::function<bool(std::int32_t)> allowed,
                     std::string_view refusal) {
  return ask_number(console, allowed, refusal);
}

float ask_real(Console& console, std::function<bool(float)> allowed, std::string_view refusal) {
  return ask_number(console, allowed, refusal);
}

}  // namespace textio
