/*
 * Compares the output of textio::quoted and textio::quoted_list with exact strings, one table row
 * per case, so a change in escaping, cutting or list wording fails on the row that covers it.
 */
#include "textio/printable.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The largest size_t, so no text here reaches the limit.
constexpr std::size_t kAll = std::string_view::npos;

struct QuotedCase {
  std::string_view text;
  std::size_t max_characters;
  std::string_view expected;
};

// A value named in a message: between double quotes, on one line, cut
// after its characters (a multi-byte character or an escape counts as one).
TEST(Quoted, PrintableBetweenQuotes) {
  // Dots appear only when something was cut: "abc" at 3 stays whole, while "abcdef" loses its
  // tail.
  const QuotedCase cases[] = {
      {"a b", kAll, R"("a b")"},
      {"", kAll, R"("")"},
      {"a\tb\n", kAll, R"("a\tb\n")"},
      {"\x1b\xff", kAll, R"("\x1b\xff")"},
      {"abcdef", 3, R"("abc...")"},
      {"abc", 3, R"("abc")"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\"\xc3\xa9\xc3\xa9...\""},
      {"\t\t\t", 2, R"("\t\t...")"},
  };
  for (const QuotedCase& c : cases) {
    EXPECT_EQ(textio::quoted(c.text, c.max_characters), c.expected) << c.text;
  }
}

struct ListCase {
  std::vector<std::string> names;
  // Total to report, which may exceed names.size(): two names with 5 end in "and 3 more".
  std::size_t count;
  // Limits each name separately, not the whole sentence.
  std::size_t max_characters;
  std::string_view expected;
};

TEST(Quoted, ListsAsASentence) {
  const ListCase cases[] = {
      {{"a"}, 1, kAll, R"("a")"},
      {{"a", "b"}, 2, kAll, R"("a" and "b")"},
      {{"a", "b", "c"}, 3, kAll, R"("a", "b" and "c")"},
      {{"a", "b"}, 5, kAll, R"("a", "b" and 3 more)"},
      {{"long\tname", "x"}, 2, 4, R"("long..." and "x")"},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(textio::quoted_list(c.names, c.count, c.max_characters), c.expected) << c.expected;
  }
}

}  // namespace
