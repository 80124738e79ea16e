/*
 * Checks the free-form reading of numbers and the fixed-width reading of text against tables of
 * typed input. The tests put the input in a MemorySource, hand read_free a list of variable
 * addresses or read_text a width and a length, and then compare the stored values and the returned
 * result. A source keeps its position between calls, so a test that wants the same text twice
 * builds a second source. Input that must end the run is read inside stop_of, which hands back the
 * stop with its error line and exit status. Loops name the current input with SCOPED_TRACE, so a
 * failing row can be identified.
 */
#include "textio/free_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "runtime/interrupt.h"
#include "support/run_stop_capture.h"
#include "textio/line_sources.h"

namespace {

using textio::MemorySource;
using textio::read_free;
using textio::read_text;
using textio::SourceKind;

constexpr const char* kIO07 = "*ERR* IO-07 bad character in input field";
constexpr const char* kIO11 =
    "*ERR* IO-11 input item does not match the data type of list variable";
constexpr const char* kIO37 = "*ERR* IO-37 integer overflow converting character data to integer";
constexpr const char* kIO38 =
    "*ERR* IO-38 range exceeded converting character data to floating-point";
constexpr const char* kIO09 = "*ERR* IO-09 system file error - end of file";

// Comparing with == alone would let -0.0 pass for 0.0, so the sign bit is compared as well. A NaN
// would fail here even against itself.
void expect_same_bits(double actual, double expected) {
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(std::signbit(actual), std::signbit(expected));
}

TEST(FreeFormRead, IntegerValues) {
  struct Case {
    const char* input;
    std::int32_t expected;
    bool filled;
  };
  const Case cases[] = {
      {"42", 42, true},
      {"  -17  ", -17, true},
      {"+5", 5, true},
      {"0012", 12, true},
      {"5 7", 5, true},  // the 7 is left on the line
      {"7/", 7, true},
      {"\n\n \t \n12", 12, true},  // empty and blank lines passed over
      {"2147483647", 2147483647, true},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), true},
      {",", 99, false},  // a lone comma keeps the value
      {"/", 99, false},  // so does a lone slash
      {"  , 5", 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemorySource in(c.input, SourceKind::console);
    // 99 stands for "untouched": a null item has to leave it in place, and no row with filled set
    // to true expects 99.
    std::int32_t value = 99;
    const textio::ReadResult result = read_free(in, {&value}, false);
    EXPECT_EQ(value, c.expected);
    // The filled member is a bit mask with bit 0 for the first variable, so with a single target
    // it is either 1 or 0.
    EXPECT_EQ(result.filled, c.filled ? 1u : 0u);
    EXPECT_FALSE(result.end_of_file);
  }
}

TEST(FreeFormRead, RealValues) {
  struct Case {
    const char* input;
    double expected;
  };
  // An exponent may follow D, Q or just a sign: 1.5-3 is 1.5 times ten to the -3, or 0.0015.
  // Digits past the 21st lose their value but keep their place, so the 24-digit integer still has
  // magnitude e23. Underflow gives a zero with the sign of the input, not an error.
  const Case cases[] = {
      {"7", 7.0},
      {"7.", 7.0},
      {".5", 0.5},
      {"-2.5E-3", -2.5e-3},
      {"2.5d2", 250.0},
      {"3e+02", 300.0},
      {"1.5-3", 0.0015},
      {"1.5+3", 1500.0},
      {"+1.25Q1", 12.5},
      {"0.1", 0.1},
      {"-0", -0.0},
      {"000.000", 0.0},
      {"1e-310", 1e-310},  // subnormal, no error
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      // Only the first 21 significant digits count: the 22nd would lift this
      // value past the halfway point to the next double.
      {"1.000000000000000111023", 1.0},
      {"123456789012345678901987", 1.23456789012345678901e23},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemorySource in(c.input, SourceKind::file);
    double value = 99.0;
    read_free(in, {&value}, false);
    expect_same_bits(value, c.expected);
  }
}

// A single is reached by rounding the text to double and that double to float. The two roundings
// can differ from one direct rounding, so the comparison is exact, not approximate.
TEST(FreeFormRead, SingleRealsRoundThroughDouble) {
  struct Case {
    const char* input;
    float expected;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"0.05", 0.05f},
      {"1e-10", 1e-10f},
      {"-3", -3.0f},
      // Just above the halfway point between 1 and the next single: in double
      // it becomes the halfway point itself, which rounds to even.
      {"1.00000005960464477540", 1.0f},
      {"3.4028234663852886e38", std::numeric_limits<float>::max()},
      {"3.5d38", infinity},  // D and Q exponents may overflow to infinity
      {"-3.5q38", -infinity},
      {"1d400", infinity},
      {"1e-50", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemorySource in(c.input, SourceKind::file);
    float value = 99.0f;
    read_free(in, {&value}, false);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(FreeFormRead, BadInputEndsTheRun) {
  enum Kind { integer, single, dual };
  struct Case {
    const char* input;
    Kind kind;
    const char* error_line;
  };
  // The error number depends on what the item looks like. Logicals, apostrophe strings and complex
  // constants are recognised but have the wrong type, giving IO-11; text that forms no constant
  // gives IO-07. So T is IO-11 while yes is IO-07. For a single, 3.5e38 stops the run, although
  // 3.5d38 is accepted as infinity.
  const Case cases[] = {
      {"3.0", integer, kIO07},  // a real where an integer is read
      {"3e0", integer, kIO07},
      {"abc", integer, kIO07},
      {"yes", single, kIO07},
      {"5x", integer, kIO07},
      {"+", integer, kIO07},
      {"-", single, kIO07},
      {"\"5\"", integer, kIO07},  // only the apostrophe quotes
      {"#", dual, kIO07},
      {"inf", dual, kIO07},
      {"0*5", integer, kIO07},  // repeat counts must be positive
      {"-2*5", integer, kIO07},
      {"2*3*4", integer, kIO07},
      {")", dual, kIO07},  // ")" ends a number but starts nothing
      {"1.2.3", single, kIO07},
      {"1e", single, kIO07},
      {"1e+", dual, kIO07},
      {".", single, kIO07},
      {".e5", single, kIO07},
      {"1e5.0", dual, kIO07},
      {"1.5e3x", dual, kIO07},
      {"true", integer, kIO11},
      {"T", single, kIO11},
      {"f", dual, kIO11},
      {".True.", integer, kIO11},
      {".f", single, kIO11},
      {"'5'", integer, kIO11},
      {"(1,2)", dual, kIO11},
      {"2*T", integer, kIO11},
      {"2147483648", integer, kIO37},
      {"-2147483649", integer, kIO37},
      {"99999999999999999999999999", integer, kIO37},
      {"3.5e38", single, kIO38},
      {"3.40282356e38", single, kIO38},  // beyond the limit, though it rounds to it
      {"-1e39", single, kIO38},
      {"1.8e308", dual, kIO38},
      {"1.8d308", dual, kIO38},  // no infinity for double reals
      {"1e99999999999999", dual, kIO38},
      {"", integer, kIO09},
      {"\n  \n", single, kIO09},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemorySource in(c.input, SourceKind::console);
    std::int32_t i = 0;
    float f = 0;
    double d = 0;
    // The three addresses have different pointer types with no common type, so each branch has to
    // build the Target itself for the conditional to compile.
    const textio::Target target = c.kind == integer  ? textio::Target(&i)
                                  : c.kind == single ? textio::Target(&f)
                                                     : textio::Target(&d);
    const runtime::RunStop stop = stop_of([&] { read_free(in, {target}, false); });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

// Three integers read with an end-of-file branch, starting from -1.
TEST(FreeFormRead, StatementFillsItemsAcrossLines) {
  struct Case {
    const char* input;
    std::int32_t a, b, c;
    std::uint32_t filled;
    bool end_of_file;
  };
  // Bit k of the mask belongs to item k, counted from 0: "1,,3" sets bits 0 and 2, giving 0b101,
  // and the skipped item stays -1. Nulls and a slash satisfy the remaining items without reaching
  // the end of input, whereas ",2" still lacks a third item when the text runs out and so reports
  // end_of_file.
  const Case cases[] = {
      {"1 2 3", 1, 2, 3, 0b111, false},
      {"1 ,  2\t3", 1, 2, 3, 0b111, false},
      {"1,2,3,", 1, 2, 3, 0b111, false},
      {"1 2 3 4 5", 1, 2, 3, 0b111, false},  // extra numbers ignored
      {"1 2\n3", 1, 2, 3, 0b111, false},     // a row spread over two lines
      {"1\n\n  \n2 3", 1, 2, 3, 0b111, false},
      {"1,,3", 1, -1, 3, 0b101, false},
      {",2", -1, 2, -1, 0b010, true},
      {"3*", -1, -1, -1, 0, false},  // r nulls at the end of the line
      {"2* 8", -1, -1, 8, 0b100, false},
      {"2*,8", -1, -1, 8, 0b100, false},
      {"2*7 8", 7, 7, 8, 0b111, false},
      {"5*4", 4, 4, 4, 0b111, false},
      {"+2*4 5", 4, 4, 5, 0b111, false},
      {"1 / 3", 1, -1, -1, 0b001, false},
      {"1 2/", 1, 2, -1, 0b011, false},
      {"1 2", 1, 2, -1, 0b011, true},  // ends in the middle of a row
      {"1 2\n \n", 1, 2, -1, 0b011, true},
      {"", -1, -1, -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemorySource in(c.input, SourceKind::file);
    // The third variable is d because c already names the current case; it is compared with the
    // case's member c.
    std::int32_t a = -1, b = -1, d = -1;
    // With true as the last argument, running out of input is reported in the result; with false,
    // the same empty input stops the run with IO-09.
    const textio::ReadResult result = read_free(in, {&a, &b, &d}, true);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(d, c.c);
    EXPECT_EQ(result.filled, c.filled);
    EXPECT_EQ(result.end_of_file, c.end_of_file);
  }
}

// One repeated item serves targets of different types, so its text must be converted anew for each
// of them.
TEST(FreeFormRead, RepeatedValueConvertsForEachKind) {
  MemorySource in("3*5", SourceKind::file);
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  read_free(in, {&i, &f, &d}, false);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(f, 5.0f);
  EXPECT_EQ(d, 5.0);
}

// What a statement leaves on its line is dropped. The first read takes 5 and loses the 7, the
// second passes the empty line and takes 8, and the third finds the end of input because the 9
// went with its line.
TEST(FreeFormRead, EveryStatementStartsOnANewLine) {
  MemorySource in("5 7\n\n8 9\n", SourceKind::console);
  std::int32_t value = 0;
  read_free(in, {&value}, false);
  EXPECT_EQ(value, 5);
  read_free(in, {&value}, false);
  EXPECT_EQ(value, 8);
  const runtime::RunStop stop = stop_of([&] { read_free(in, {&value}, false); });
  EXPECT_EQ(stop.error_line(), kIO09);
}

TEST(FreeFormRead, LongLineContributesItsFirst1024Characters) {
  // 1023 blanks and "1", then "23" beyond the cut: the value is 1.
  const std::string line = std::string(1023, ' ') + "123 ";
  MemorySource in(line + "\n", SourceKind::file);
  std::int32_t value = 0;
  read_free(in, {&value}, false);
  EXPECT_EQ(value, 1);
}

// An independent, correctly rounded conversion (the C library's strtod) is
// the reference for numbers of up to 21 significant digits, of every
// magnitude and of those near 1 that are most often typed (where a short
// number is converted without from_chars).
TEST(FreeFormRead, ConversionMatchesStrtod) {
  std::mt19937 draw(20240611);
  for (int n = 0; n < 6000; ++n) {
    std::string digits;
    const auto length = static_cast<unsigned>(1 + draw() % 21);
    for (unsigned k = 0; k < length; ++k) digits += static_cast<char>('0' + draw() % 10);
    // The point may fall before the first digit or after the last, so forms such as .25 and 25.
    // are drawn too.
    const auto point = static_cast<unsigned>(draw() % (length + 1));
    std::string mantissa = digits.substr(0, point) + "." + digits.substr(point);
    if (draw() % 2) mantissa = std::string("-").append(mantissa);
    // Even rounds draw exponents from -340 to 299, which with up to 21 digits reach both underflow
    // and overflow. Odd rounds draw from -30 to 30.
    const int exponent =
        n % 2 == 0 ? static_cast<int>(draw() % 640) - 340 : static_cast<int>(draw() % 61) - 30;
    const std::string as_e = mantissa + "e" + std::to_string(exponent);
    const char* forms[] = {"d", "Q", ""};
    const std::string sign = exponent < 0 ? "" : "+";
    // The typed text uses exponent forms strtod does not know, so the reference is parsed from the
    // E form of the same number. Without a letter the sign has to mark the exponent: 1.5 with
    // exponent 3 is typed 1.5+3, since 1.53 would be another number. The cycle of three against
    // the even and odd rounds gives each form both exponent ranges.
    const std::string typed =
        mantissa + forms[n % 3] + (n % 3 == 2 ? sign : "") + std::to_string(exponent);
    SCOPED_TRACE(typed);
    const double reference = std::strtod(as_e.c_str(), nullptr);
    MemorySource in(typed, SourceKind::file);
    double value = 0;
    // An infinite reference means the number is too large for a double, which must stop the run
    // whichever exponent form was typed.
    if (std::isinf(reference)) {
      EXPECT_EQ(stop_of([&] { read_free(in, {&value}, false); }).error_line(), kIO38);
      continue;
    }
    read_free(in, {&value}, false);
    expect_same_bits(value, reference);
    // Beyond the largest float the outcome depends on the exponent form, an error or infinity, so
    // those values are left to the tables above.
    if (std::fabs(reference) <= std::numeric_limits<float>::max()) {
      MemorySource again(typed, SourceKind::file);
      float single = 0;
      read_free(again, {&single}, false);
      EXPECT_EQ(single, static_cast<float>(reference));
    }
  }
}

TEST(FreeFormRead, InterruptActsWhenTheStatementEnds) {
  runtime::install_interrupt_handler();
  MemorySource in("5\n", SourceKind::console);
  std::int32_t value = 0;
  // The handler must be installed first, as the default action of SIGINT would kill the test
  // process. raise returns after the handler has run, so the interrupt is already pending when the
  // read begins.
  std::raise(SIGINT);
  const runtime::RunStop stop = stop_of([&] { read_free(in, {&value}, false); });
  // The item is stored before the stop takes effect, so an interrupt does not cut a statement
  // short.
  EXPECT_EQ(value, 5);
  EXPECT_EQ(stop.error_line(), "*ERR* KO-05 program interrupted from keyboard");
  EXPECT_EQ(stop.status(), runtime::kExitInterrupted);
  // The pending mark has to be cleared by the stop, or a later statement in the same process would
  // be stopped by this interrupt too.
  EXPECT_FALSE(runtime::interrupt_pending());
}

TEST(TextRead, TakesAFixedFieldOfTheLine) {
  struct Case {
    const char* line;
    int width;
    int length;
    std::string expected;
  };
  // Width is the number of characters taken from the line and length the size of the resulting
  // text. A short field is padded with blanks on the right: width 3 of "yes please" gives "yes"
  // and seven blanks. With width 6 and length 4, "abcdef" keeps its last four characters.
  const Case cases[] = {
      {"yes please", 3, 10, "yes       "},
      {"yes please", 10, 10, "yes please"},
      {"yes please, thanks", 10, 10, "yes please"},
      {"", 10, 10, std::string(10, ' ')},
      {" yes", 3, 10, " ye       "},
      {"a,b/'c' 1", 10, 10, "a,b/'c' 1 "},  // nothing is interpreted
      {"  traits.txt", 80, 80, "  traits.txt" + std::string(68, ' ')},
      {"abcdef", 6, 4, "cdef"},  // a field wider than the text keeps its right end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line ends in CR LF, and the expected texts show that neither character may reach the
    // result, even when the field is wider than the line.
    MemorySource in(std::string(c.line) + "\r\n", SourceKind::console);
    EXPECT_EQ(read_text(in, c.width, c.length), c.expected);
  }
}

TEST(TextRead, EndOfInputEndsTheRun) {
  // A console line starting with character 26 (Ctrl-Z) counts as the end of input, just like no
  // input at all. An empty line does not: it reads as blanks in the test above.
  for (const char* input : {"", "\x1a\r\n"}) {
    MemorySource in(input, SourceKind::console);
    const runtime::RunStop stop = stop_of([&] { read_text(in, 10, 10); });
    EXPECT_EQ(stop.error_line(), kIO09);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

}  // namespace
