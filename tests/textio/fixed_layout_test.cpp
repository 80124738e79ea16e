/*
 * Checks how a list of items is written through a fixed layout: the exact characters of single
 * fields, whole lines with skips, line ends and restarts, the line length limit, and the refusal
 * of unsuitable items and bad notation. Tables of cases feed helpers that run write_fixed into a
 * fresh MemorySink, so no case depends on another's output. Successful writes are compared as
 * complete vectors of lines; failing ones go through stop_of and are compared by error line.
 * Notation errors are tested through Layout::parse, whose empty result reports them without ending
 * a run.
 */
#include "textio/fixed_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_stop.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"

namespace {

using textio::Item;
using textio::Layout;
using textio::layout;
using namespace std::string_view_literals;

// The sink is new for each call, so the result holds exactly the lines of this one write. The line
// in progress at the end is written too, which is why even an empty item list can yield one empty
// line.
std::vector<std::string> fixed_lines(const Layout& format, const std::vector<Item>& items) {
  MemorySink sink;
  textio::write_fixed(sink, format, items);
  return sink.lines;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

const double kInf = std::numeric_limits<double>::infinity();
// Negating this flips its sign bit, which is how the "-nan" field below is produced.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// One descriptor, one item: the whole field.
struct FieldCase {
  const char* name;
  Layout format;
  Item item;
  std::string field;
};

// Numbers are right-justified, and one that does not fit fills its width with asterisks. The zero
// before the point is given up when that makes the number fit: -0.05 under F6.4 needs seven
// columns as "-0.0500", so "-.0500" is written. 12.5 would need seven as "12.5000" and has no such
// zero, so the field becomes "******".
TEST(FixedLayout, RendersEachFieldInItsWidth) {
  constexpr std::string_view kPaddedName =
      "results.txt                                                                     ";
  // The A80 case expects the text neither padded nor cut, so a change in the number of blanks has
  // to stop compilation.
  static_assert(kPaddedName.size() == 80);
  // Under E the mantissa is scaled to begin right after the point, so -123.456 becomes -0.1235
  // with exponent +03. If rounding lifts the mantissa to 1 it is scaled again: 0.99996 gives
  // 0.1000E+01. A three-digit exponent takes the column of the letter, so 1e100 ends in +101. A
  // finite number keeps its minus sign only if a nonzero digit is left after rounding: under F6.2,
  // -0.004 prints 0.00 but -0.006 prints -0.01.
  const FieldCase cases[] = {
      {"I4 25", layout("(I4)"), 25, "  25"},
      {"I4 -12", layout("(I4)"), -12, " -12"},
      {"I2 123 overflows", layout("(I2)"), 123, "**"},
      {"I2 -9 fits", layout("(I2)"), -9, "-9"},
      {"I2 -10 overflows", layout("(I2)"), -10, "**"},
      {"I4 zero", layout("(I4)"), 0, "   0"},
      {"I11 most negative", layout("(I11)"), std::numeric_limits<std::int32_t>::min(),
       "-2147483648"},
      {"F6.4 0.05", layout("(F6.4)"), 0.05f, "0.0500"},
      {"F6.4 -0.05 drops its zero", layout("(F6.4)"), -0.05f, "-.0500"},
      {"F5.4 0.05 drops its zero", layout("(F5.4)"), 0.05f, ".0500"},
      {"F6.4 12.5 overflows", layout("(F6.4)"), 12.5f, "******"},
      {"F7.4 0.8123", layout("(F7.4)"), 0.8123f, " 0.8123"},
      {"F8.2 1234.5", layout("(F8.2)"), 1234.5f, " 1234.50"},
      {"F6.2 -0.004 rounds to unsigned zero", layout("(F6.2)"), -0.004f, "  0.00"},
      {"F6.2 -0.006", layout("(F6.2)"), -0.006f, " -0.01"},
      {"F8.6 0.05", layout("(F8.6)"), 0.05f, "0.050000"},
      {"F10.8 1.0", layout("(F10.8)"), 1.0f, "1.00000000"},
      {"F10.8 12.0 overflows", layout("(F10.8)"), 12.0f, "**********"},
      {"F12.3 12345.678", layout("(F12.3)"), 12345.678f, "   12345.678"},
      {"F6.3 3.0", layout("(F6.3)"), 3.0f, " 3.000"},
      {"F6.3 100 overflows", layout("(F6.3)"), 100.0f, "******"},
      {"F6.3 rounding up to 100 overflows", layout("(F6.3)"), 99.9996, "******"},
      {"F6.3 -99.9 overflows, no zero to drop", layout("(F6.3)"), -99.9f, "******"},
      {"F6.2 negative zero", layout("(F6.2)"), -0.0, "  0.00"},
      // Half-up on the exact expansion: 0.125 is a tie, the double below it
      // is not, and the double 0.15 lies below 0.15 while the single lies above.
      {"F5.2 exact tie rounds up", layout("(F5.2)"), 0.125, " 0.13"},
      {"F5.2 just below the tie", layout("(F5.2)"), std::nextafter(0.125, 0.0), " 0.12"},
      {"F4.1 double 0.15", layout("(F4.1)"), 0.15, " 0.1"},
      {"F4.1 single 0.15", layout("(F4.1)"), 0.15f, " 0.2"},
      {"F6.2 carry into a new digit", layout("(F6.2)"), 9.999f, " 10.00"},
      {"F6.2 nan", layout("(F6.2)"), kNan, "   nan"},
      {"F6.2 negative nan", layout("(F6.2)"), -kNan, "  -nan"},
      {"F6.2 inf", layout("(F6.2)"), kInf, "   inf"},
      {"F6.2 negative inf", layout("(F6.2)"), -kInf, "  -inf"},
      {"E12.4 1e-4", layout("(E12.4)"), 1.0e-4f, "  0.1000E-03"},
      {"E12.4 -123.456", layout("(E12.4)"), -123.456f, " -0.1235E+03"},
      {"E12.4 zero", layout("(E12.4)"), 0.0f, "  0.0000E+00"},
      {"E12.4 negative zero", layout("(E12.4)"), -0.0, "  0.0000E+00"},
      {"E12.4 carry across a power of ten", layout("(E12.4)"), 0.99996f, "  0.1000E+01"},
      {"E12.4 exact tie rounds up", layout("(E12.4)"), 0.15625, "  0.1563E+00"},
      {"E12.4 three-digit exponent", layout("(E12.4)"), 1.0e100, "  0.1000+101"},
      {"E12.4 three-digit negative exponent", layout("(E12.4)"), -1.0e-101, " -0.1000-100"},
      // The double nearest 1e-100 lies above 10^-100.
      {"E12.4 largest two-digit negative exponent", layout("(E12.4)"), 1.0e-100, "  0.1000E-99"},
      {"E12.4 rounding up to a three-digit exponent", layout("(E12.4)"), 9.99996e98,
       "  0.1000+100"},
      {"E10.4 drops its zero", layout("(E10.4)"), -123.456f, "-.1235E+03"},
      {"E9.4 overflows", layout("(E9.4)"), -123.456f, "*********"},
      {"E12.4 inf", layout("(E12.4)"), -kInf, "        -inf"},
      {"A13 right-justifies", layout("(A13)"), "R2 value is "sv, " R2 value is "},
      {"A9 cuts", layout("(A9)"), "Tolerance level = "sv, "Tolerance"},
      {"A80 writes a blank-padded name whole", layout("(A80)"), kPaddedName,
       std::string(kPaddedName)},
      {"A writes the whole text", layout("(A)"), " two  "sv, " two  "},
      {"A of an empty text", layout("(A)"), ""sv, ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with a vector of one string also checks that the field is followed by no further
    // line.
    EXPECT_EQ(fixed_lines(c.format, {c.item}), std::vector<std::string>{c.field});
  }
}

// Each element of lines is one complete output line, so a line end at the close of a layout shows
// up as an extra empty string.
struct LinesCase {
  const char* name;
  Layout format;
  std::vector<Item> items;
  std::vector<std::string> lines;
};

// Consecutive integers make a skipped, repeated or misplaced item visible in the expected text.
std::vector<Item> counting(int n) {
  std::vector<Item> items;
  for (int i = 1; i <= n; ++i) items.emplace_back(i);
  return items;
}

// Builds the expected line independently of the writer: thirty columns pairs with a blank between
// neighbours, 30 * 2 + 29 = 89 characters.
std::string thirty_i2_fields() {
  std::string line;
  for (int i = 1; i <= 30; ++i) {
    if (i < 10) line += ' ';
    line += std::to_string(i);
    // No blank follows the last field, because a 1X with no field after it leaves nothing on the
    // line.
    if (i < 30) line += ' ';
  }
  return line;
}

TEST(FixedLayout, WritesWholeLines) {
  // The text lengths are matched to the widths in the table: this one has 40 characters for A40,
  // kTested 53 for A53 and kCi 45 for A45. kNotTested has 56, so A57 puts one blank before it.
  // Rewording any of them changes the expected lines.
  constexpr std::string_view kStates = "Total number of states (species pool) = ";
  constexpr std::string_view kNotTested =
      "Trait set for which a significance test is not requested";
  constexpr std::string_view kTested = "Trait set for which a significance test is requested:";
  constexpr std::string_view kCi = "Lower and upper 95% CI for the 5% level are: ";
  // When items remain at the end of a layout, a new line starts and the layout resumes at its last
  // top-level group. With (2(I1),1X,2(I2)) and the items 1 to 8, the first line takes four items
  // as "12  3 4"; the group 2(I2) then takes two per line, giving " 5 6" and " 7 8". Without a
  // group the whole layout starts over.
  const LinesCase cases[] = {
      {"text, count, empty line",
       layout("(A40,I4,/)"),
       {kStates, 120},
       {std::string(kStates) + " 120", ""}},
      {"multiplier row",
       layout("(1X,I3,6X,I2,10X,F12.3)"),
       {7, 3, -1.25f},
       {"   7       3                -1.250"}},
      {"observed-predicted row leaves out its closing 1X",
       layout("(I4,4X,I4,4X,2(F10.8,1X))"),
       {2, 15, 0.25, 0.125},
       {"   2      15    0.25000000 0.12500000"}},
      {"one line of 30 fields", layout("(30(I2,1X))"), counting(30), {thirty_i2_fields()}},
      {"the 31st field restarts the group",
       layout("(30(I2,1X))"),
       counting(31),
       {thirty_i2_fields(), "31"}},
      {"no items writes an empty line", layout("(30(F8.2,1X))"), {}, {""}},
      {"two blanks and two empty lines", layout("(A2,2/)"), {"  "sv}, {"  ", "", ""}},
      {"text and one empty line", layout("(A53,/)"), {kTested}, {std::string(kTested), ""}},
      {"short text gets a leading blank",
       layout("(A57)"),
       {kNotTested},
       {" " + std::string(kNotTested)}},
      {"confidence limits",
       layout("(A45,F6.4,2X,F6.4,2/)"),
       {kCi, 0.0321, 0.0712},
       {std::string(kCi) + "0.0321  0.0712", "", ""}},
      {"count and text", layout("(I5,1X,A)"), {3, "quadrats only."sv}, {"    3 quadrats only."}},
      {"tolerance",
       layout("(1X,A9,E12.4,/)"),
       {"Tolerance level = "sv, 1.0e-6f},
       {" Tolerance  0.1000E-05", ""}},
      {"four per line, then a restart",
       layout("(4(F6.3,1X))"),
       {1.0f, 2.0f, 3.0f, 4.0f, 0.5f, 0.25},
       {" 1.000  2.000  3.000  4.000", " 0.500  0.250"}},
      // Restart goes to the last group of the top level with its count.
      {"restart at the last top-level group",
       layout("(2(I1),1X,2(I2))"),
       counting(8),
       {"12  3 4", " 5 6", " 7 8"}},
      {"restart at a group before a trailing field",
       layout("(I1,2(I2),I3)"),
       counting(7),
       {"1 2 3  4", " 5 6  7"}},
      {"restart of a layout without groups", layout("(I2,I3)"), counting(3), {" 1  2", " 3"}},
      {"nested groups multiply", layout("(2(I1,2(I2)))"), counting(6), {"1 2 34 5 6"}},
      // Processing stops at the first data descriptor without an item, after
      // the position descriptors before it.
      {"a line end before the stop still runs", layout("(I2,/,I2)"), {1}, {" 1", ""}},
      {"position descriptors before the first field", layout("(2/,I2)"), {}, {"", "", ""}},
      {"passed-over columns join when a field follows", layout("(I2,3X,I2)"), {1, 2}, {" 1    2"}},
      {"a trailing skip adds nothing", layout("(I2,3X)"), {1}, {" 1"}},
      {"items stop inside a group", layout("(4(F6.3,1X))"), {1.0f, 2.0f}, {" 1.000  2.000"}},
      {"line ends inside a repeated group", layout("(2(I1,/))"), {1, 2}, {"1", "2", ""}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixed_lines(c.format, c.items), c.lines);
  }
}

// The limit is 1024 characters, and these cases end exactly on it.
TEST(FixedLayout, AcceptsFieldsUpToTheLineLimit) {
  const std::string longest(1024, 'a');
  EXPECT_EQ(fixed_lines(layout("(A)"), {std::string_view(longest)}),
            std::vector<std::string>{longest});
  // The skip covers 1020 columns and I4 the remaining four, with the digit in the last one, hence
  // 1023 blanks before the 7.
  EXPECT_EQ(fixed_lines(layout("(1020X,I4)"), {7}), std::vector<std::string>{blanks(1023) + "7"});
  // Skipping past the limit is harmless while no field follows.
  EXPECT_EQ(fixed_lines(layout("(I1,2000X)"), {7}), std::vector<std::string>{"7"});
}

// Expects the write to end the run with the failure status and returns its error line. A caller
// that passes written also gets the lines the sink had received before the stop.
std::string error_line_of(const Layout& format, const std::vector<Item>& items,
                          std::vector<std::string>* written = nullptr) {
  // Declared outside the lambda so that its lines can still be read after the write has been
  // broken off.
  MemorySink sink;
  const runtime::RunStop stop = stop_of([&] { textio::write_fixed(sink, format, items); });
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
  if (written != nullptr) *written = sink.lines;
  return stop.error_line();
}

TEST(FixedLayout, FieldPastTheLineLimitStopsTheRun) {
  constexpr std::string_view kTooLarge =
      "*ERR* IO-27 formatted record or format edit descriptor is too large for record size";
  // One character more than the longest text accepted above.
  const std::string too_long(1025, 'a');
  EXPECT_EQ(error_line_of(layout("(A)"), {std::string_view(too_long)}), kTooLarge);
  // The field would end in column 1000 + 30 = 1030, so its width counts, not just the few digits
  // of the number.
  EXPECT_EQ(error_line_of(layout("(1000X,F30.2)"), {1.0}), kTooLarge);

  // The lines already complete stay written; the one in progress does not.
  std::vector<std::string> written;
  // On the second line I1 and the skip use 1022 columns, and I4 would end in column 1026.
  EXPECT_EQ(error_line_of(layout("(I4,/,I1,1021X,I4)"), {1, 2, 3}, &written), kTooLarge);
  EXPECT_EQ(written, std::vector<std::string>{"   1"});
}

// Kinds are never converted in these cases: an integer is refused under F and E just as a real is
// refused under I, even where the value, such as 1.0, would be exact.
TEST(FixedLayout, ItemOfTheWrongKindStopsTheRun) {
  constexpr std::string_view kMismatch =
      "*ERR* IO-10 format specification does not match data type";
  struct Case {
    const char* name;
    Layout format;
    Item item;
  };
  const Case cases[] = {
      {"single under I", layout("(I4)"), 1.0f},    {"double under I", layout("(I4)"), 1.0},
      {"text under I", layout("(I4)"), "1"sv},     {"integer under F", layout("(F6.2)"), 1},
      {"text under F", layout("(F6.2)"), "1.0"sv}, {"integer under E", layout("(E12.4)"), 1},
      {"integer under A", layout("(A)"), 1},       {"double under A", layout("(A10)"), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_line_of(c.format, {c.item}), kMismatch);
  }
}

// Parsing has to fail as a whole; a valid beginning such as "(I4)" does not rescue "(I4))". The
// last group must contain a data descriptor, because a restart there with items left over could
// otherwise never use one up.
TEST(FixedLayout, RejectsMalformedNotation) {
  const char* const malformed[] = {
      "",            // no parentheses
      "I4",          // no parentheses
      "(I4",         // unclosed
      "(I4))",       // text after the end
      "()",          // empty list
      "(I4,)",       // missing descriptor
      "(,I4)",       // missing descriptor
      "(I4 F6.2)",   // missing comma
      "(I)",         // missing width
      "(I0)",        // zero width
      "(F6)",        // missing decimals
      "(F6.)",       // missing decimals
      "(E12.0)",     // exponent form without a digit
      "(X)",         // skip without a count
      "(0X)",        // zero count
      "(0(I2))",     // zero repeat count
      "(2(I2)",      // unclosed group
      "(2I2)",       // repeat count on a descriptor
      "(Q4)",        // unknown descriptor
      "(i4)",        // lower case
      "(10000X)",    // count beyond any line
      "(I4,2(1X))",  // the restart group cannot take an item
      "(1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,1X,"
      "1X,1X,1X,1X)",  // more nodes than a layout holds
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    // Uses parse directly since its result can be tested for a value, so one loop covers all the
    // notations.
    EXPECT_FALSE(Layout::parse(text).has_value());
  }
  // Layouts without data descriptors are valid and take no items.
  EXPECT_EQ(fixed_lines(layout("(/)"), {}), (std::vector<std::string>{"", ""}));
}

}  // namespace
