/*
 * Pins down free-form output, in which items become fields set side by side on lines of at most
 * 1024 columns. Each check passes a list of items through free_lines and compares the lines the
 * sink received with literal expectations. The tests go from one item alone, through several items
 * on a line, to the break at the limit. The later ones rest on the field widths fixed by the
 * first: 12 columns for an integer, 16 for a single, 25 for a double, and a text's own length.
 */
#include "textio/free_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_sink.h"

namespace {

using textio::Item;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A new sink for each call keeps the lines of one write apart from those of another, so an
// expected vector describes the whole output.
std::vector<std::string> free_lines(const std::vector<Item>& items) {
  MemorySink sink;
  textio::write_free(sink, items);
  return sink.lines;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

const float kSingleNan = std::numeric_limits<float>::quiet_NaN();
const double kDoubleInf = std::numeric_limits<double>::infinity();

// One item alone on a line, shown as its whole field.
struct FieldCase {
  const char* name;
  Item item;
  std::string field;
};

// Each number is right-aligned in its type's width: 42 gets 10 blanks, and 0.0500000 gets 7 to
// reach 16 columns. Fixed form covers zero and magnitudes from 2^-11 up to but not including 1e6,
// and other finite values take an exponent, except that a double subnormal is written as zero. In
// the tie case 0.50390625 must give 0.5039063, where rounding half to even would give 0.5039062.
TEST(FreeWrite, RendersEachItemInItsField) {
  const FieldCase cases[] = {
      {"integer 42", 42, blanks(10) + "42"},
      {"integer -7", -7, blanks(10) + "-7"},
      {"integer zero", 0, blanks(11) + "0"},
      {"integer min", std::numeric_limits<std::int32_t>::min(), " -2147483648"},
      {"single 0.05", 0.05f, blanks(7) + "0.0500000"},
      {"single 12345.678", 12345.678f, blanks(3) + "12345.6777344"},
      {"single 1e-10", 1.0e-10f, blanks(2) + "1.0000000E-010"},
      {"single -3", -3.0f, blanks(6) + "-3.0000000"},
      {"single zero", 0.0f, blanks(7) + "0.0000000"},
      {"single 999999", 999999.0f, blanks(2) + "999999.0000000"},
      {"single 1e6", 1.0e6f, blanks(2) + "1.0000000E+006"},
      {"single 0.0004", 0.0004f, blanks(2) + "3.9999999E-004"},
      {"double 0.05", 0.05, blanks(7) + "0.0500000000000000"},
      {"double 0.1", 0.1, blanks(7) + "0.1000000000000000"},
      {"double 1e-10", 1.0e-10, blanks(2) + "1.0000000000000000D-010"},
      {"double -3", -3.0, blanks(6) + "-3.0000000000000000"},
      // The smallest magnitude of fixed form, and the single real below it.
      {"single 2^-11", std::ldexp(1.0f, -11), blanks(7) + "0.0004883"},
      {"single below 2^-11", std::nextafter(std::ldexp(1.0f, -11), 0.0f),
       blanks(2) + "4.8828122E-004"},
      {"single 999999.9", 999999.9f, blanks(2) + "999999.8750000"},
      {"single -1e6", -1.0e6f, blanks(1) + "-1.0000000E+006"},
      {"single 2^20", 1048576.0f, blanks(2) + "1.0485760E+006"},
      {"single negative zero", -0.0f, blanks(7) + "0.0000000"},
      {"double negative zero", -0.0, blanks(7) + "0.0000000000000000"},
      {"double subnormal keeps no sign", -std::ldexp(1.0, -1074), blanks(7) + "0.0000000000000000"},
      // Rounding half-up on the exact expansion, with a carry into a new digit.
      {"single carry", 0.09999997f, blanks(7) + "0.1000000"},
      {"single tie", 0.5f + std::ldexp(1.0f, -8), blanks(7) + "0.5039063"},
      // A single subnormal is a normal double and takes the exponent form.
      {"single subnormal", std::numeric_limits<float>::denorm_min(), blanks(2) + "1.4012985E-045"},
      {"single largest", std::numeric_limits<float>::max(), blanks(2) + "3.4028235E+038"},
      {"double largest", std::numeric_limits<double>::max(), blanks(2) + "1.7976931348623157D+308"},
      // Only 20 significant digits are taken from the value: the 20th is
      // rounded and the 21st written as 0.
      {"double 12345.678", 12345.678, blanks(3) + "12345.6779999999998840"},
      {"double below 1e5", std::nextafter(100000.0, 0.0), blanks(3) + "99999.9999999999854480"},
      {"double below 1e4 has all 20", std::nextafter(10000.0, 0.0),
       blanks(4) + "9999.9999999999981810"},
      {"single nan", kSingleNan, blanks(13) + "nan"},
      {"single negative nan", -kSingleNan, blanks(12) + "-nan"},
      {"double inf", kDoubleInf, blanks(22) + "inf"},
      {"double negative inf", -kDoubleInf, blanks(21) + "-inf"},
      {"text keeps its blanks", "ab  "sv, "ab  "},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with a one-element vector also proves that a lone item brings no extra line before
    // or after it.
    EXPECT_EQ(free_lines({c.item}), std::vector<std::string>{c.field});
  }
}

struct LineCase {
  const char* name;
  std::vector<Item> items;
  std::vector<std::string> lines;
};

// Fields follow each other with no separator, so the gaps seen are only the numbers' own padding:
// the last case takes 12 + 16 + 1 + 25 = 54 columns. An empty item list still produces one line,
// an empty one.
TEST(FreeWrite, BuildsLinesFromItemsInOrder) {
  const LineCase cases[] = {
      {"text and integer", {"i="sv, 5}, {"i=" + blanks(11) + "5"}},
      {"quadrat count",
       {"Total number of quadrats read is "sv, 12},
       {"Total number of quadrats read is " + blanks(10) + "12"}},
      {"text and single", {"const(i)="sv, 0.25f}, {"const(i)=" + blanks(7) + "0.2500000"}},
      {"lone integer", {20}, {blanks(10) + "20"}},
      {"one blank", {" "sv}, {" "}},
      {"no items", {}, {""}},
      {"empty text", {""sv}, {""}},
      {"numbers side by side",
       {1, 2.0f, "x"sv, 3.0},
       {blanks(11) + "1" + blanks(7) + "2.0000000" + "x" + blanks(7) + "3.0000000000000000"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(free_lines(c.items), c.lines);
  }
}

TEST(FreeWrite, NumberThatWouldPassTheLimitStartsANewLine) {
  struct Case {
    const char* name;
    Item item;
    // One more than per_line, so that exactly one field has to move to the second line.
    std::size_t count;
    std::size_t per_line;
  };
  // 64 singles fill exactly 1024 columns; 85 integers and 40 doubles stop
  // short of it.
  const Case cases[] = {
      {"singles", 1.5f, 65, 64},
      {"integers", 7, 86, 85},
      {"doubles", 1.5, 41, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Item> items(c.count, c.item);
    // The field comes from a lone write, so this test depends only on where lines break and not on
    // how the number looks.
    const std::string field = free_lines({c.item}).front();
    const std::vector<std::string> lines = free_lines(items);
    // Stops the test here on a wrong count, because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    std::string full;
    for (std::size_t i = 0; i < c.per_line; ++i) full += field;
    // A short line is not padded to the limit: 85 integers leave it at 1020 columns, since an 86th
    // would reach 1032.
    EXPECT_EQ(lines[0], full);
    EXPECT_EQ(lines[1], field);
  }
}

// Unlike a number, which moves whole, a text is cut at column 1024 and continues on the next line.
TEST(FreeWrite, TextRunsOnIntoANewLineAtTheLimit) {
  std::string text;
  // The cycling letters make a lost or repeated character at the cut visible: index 1024 is 10
  // modulo 26, so the second line must begin with k.
  for (int i = 0; i < 1030; ++i) text += static_cast<char>('a' + i % 26);
  const std::vector<std::string> split = free_lines({std::string_view(text)});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], text.substr(0, 1024));
  EXPECT_EQ(split[1], text.substr(1024));

  // A line of 1020 characters has no room for an integer, which moves on
  // alone; the first line keeps its length.
  const std::string filled(1020, 'x');
  // The integer needs its 12 columns together, and 1020 + 12 passes 1024, so the 4 free columns
  // stay unused.
  EXPECT_EQ(free_lines({std::string_view(filled), 12}),
            (std::vector<std::string>{filled, blanks(10) + "12"}));

  // A text after a full line of numbers begins the next line, unindented.
  std::vector<Item> items(64, 0.5f);
  // The 64 singles end exactly at column 1024, which leaves no room for even the first character
  // of the text.
  items.emplace_back("ab"sv);
  const std::vector<std::string> after_numbers = free_lines(items);
  ASSERT_EQ(after_numbers.size(), 2u);
  EXPECT_EQ(after_numbers[0].size(), 1024u);
  EXPECT_EQ(after_numbers[1], "ab");
}

}  // namespace
