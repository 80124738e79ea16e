/*
 * Checks the question-and-answer helpers against scripted input: blank lines, yes answers, file
 * names and numbers. Answers are cut or padded to a fixed length, which the yes test then judges.
 * Numbers outside the allowed range are asked for again, while input that cannot be read as a
 * number ends the run.
 */
#include "textio/dialogue.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_sink.h"
#include "support/run_stop_capture.h"
#include "support/scripted_console.h"

namespace {

TEST(Dialogue, BlanklinesWritesLinesHoldingOneBlank) {
  for (int n : {-1, 0, 1, 10}) {
    SCOPED_TRACE(n);
    MemorySink sink;
    textio::blanklines(sink, n);
    // Counts of 0 and below write nothing. The max comes before the cast, as -1 would turn into a
    // huge size.
    EXPECT_EQ(sink.lines, std::vector<std::string>(static_cast<std::size_t>(std::max(n, 0)), " "));
  }
}

TEST(Dialogue, YesTest) {
  struct Case {
    const char* answer;
    bool yes;
  };
  // Only yes, Yes and YES count, with nothing but blanks after them. A leading blank, a tab or
  // another mix of case makes the answer a no.
  const Case cases[] = {
      {"yes       ", true},  {"Yes", true},         {"YES       ", true},  {"yes please", false},
      {" yes      ", false}, {"y         ", false}, {"YEs       ", false}, {"yES       ", false},
      {"yes.      ", false}, {"          ", false}, {"", false},           {"yes\t      ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(textio::yes_test(c.answer), c.yes);
  }
}

TEST(Dialogue, AnswersTakeTheirWidthFromTheLine) {
  struct Case {
    const char* typed;
    int width;
    bool yes;
  };
  // With width 3, "yes please" is read as "yes" and passes; with width 10 the rest is seen too and
  // it fails. " yes" with width 3 leaves " ye".
  const Case cases[] = {
      {"yes please", 10, false}, {"yes please", 3, true}, {"Yessir", 3, true},  {"YES!", 3, true},
      {" yes", 3, false},        {" yes", 10, false},     {"yes   ", 10, true}, {"", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedConsole screen(std::string(c.typed) + "\r\n");
    const std::string answer = textio::read_answer(screen.console, c.width);
    // The length is 10 whatever width was read.
    EXPECT_EQ(answer.size(), 10u);
    EXPECT_EQ(textio::yes_test(answer), c.yes);
  }
}

TEST(Dialogue, FileNamesAreEightyCharacters) {
  const std::string long_name(90, 'n');
  ScriptedConsole screen("  traits.txt\n" + long_name + "\n");
  // Leading blanks stay: 12 characters typed plus 68 blanks make 80.
  EXPECT_EQ(textio::read_file_name(screen.console), "  traits.txt" + std::string(68, ' '));
  EXPECT_EQ(textio::read_file_name(screen.console), long_name.substr(0, 80));
}

TEST(Dialogue, RefusedNumberIsAskedAgainWithoutThePrompt) {
  // The empty line is passed over without a refusal, and the 7 after the accepted 30 is ignored.
  ScriptedConsole screen("0\n,\n31\n\n30 7\n");
  const std::int32_t T = textio::ask_int(
      screen.console, [](std::int32_t t) { return t >= 1 && t <= 30; }, "Please enter 1 to 30.");
  EXPECT_EQ(T, 30);
  // "0", the lone comma (which leaves 0) and 31 are refused, each once.
  const std::string refusal = "Please enter 1 to 30.\r\n";
  EXPECT_EQ(screen.out.str(), refusal + refusal + refusal);
}

TEST(Dialogue, AllowedNumberIsTakenAsTyped) {
  ScriptedConsole screen("1e-4\n");
  const float tolerance = textio::ask_real(
      screen.console, [](float t) { return t < 1.0f; }, "Please enter a tolerance below 1.");
  EXPECT_EQ(tolerance, 1e-4f);
  EXPECT_EQ(screen.out.str(), "");
}

TEST(Dialogue, BadNumberStillEndsTheRun) {
  struct Case {
    const char* typed;
    const char* error_line;
  };
  // The first two cases begin with a refused 0, so the fault comes while the number is being asked
  // for again.
  const Case cases[] = {
      {"0\nabc\n", "*ERR* IO-07 bad character in input field"},
      {"0\n", "*ERR* IO-09 system file error - end of file"},
      {"T\n", "*ERR* IO-11 input item does not match the data type of list variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedConsole screen(c.typed);
    const runtime::RunStop stop = stop_of([&] {
      textio::ask_real(
          screen.console, [](float t) { return t > 0.0f; }, "Above 0, please.");
    });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
}

}  // namespace
