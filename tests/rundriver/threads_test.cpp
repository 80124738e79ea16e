// The thread count of a run, from the environment.
#include "rundriver/threads.h"

#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// A case passes one text to thread_setting and checks both the count it returns and all that it
// wrote to the stream, so a warning that is missing, reworded or given twice fails the test.
TEST(ThreadSetting, TakesWholeNumbersAndWarnsOnceOtherwise) {
  constexpr int kDefault = 6;
  struct Case {
    std::optional<std::string> value;  // MAXTRAIT_THREADS; none: not set
    int threads;
    std::string warning;
  };
  // Begins with the space that follows the value: the empty text is expected to give
  // "MAXTRAIT_THREADS= is not a whole number", and "4 " gives two spaces in a row.
  const std::string not_whole = " is not a whole number from 1 up; using 6 threads\n";
  const Case cases[] = {
      {std::nullopt, kDefault, ""},
      {"1", 1, ""},
      {"3", 3, ""},
      {"007", 7, ""},
      {"1024", 1024, ""},
      {"1025", 1024, "maxtrait: MAXTRAIT_THREADS=1025 is more than 1024; using 1024 threads\n"},
      {"99999999999999999999", 1024,
       "maxtrait: MAXTRAIT_THREADS=99999999999999999999 is more than 1024; using 1024 threads\n"},
      {"0", kDefault, "maxtrait: MAXTRAIT_THREADS=0" + not_whole},
      {"-2", kDefault, "maxtrait: MAXTRAIT_THREADS=-2" + not_whole},
      {"+2", kDefault, "maxtrait: MAXTRAIT_THREADS=+2" + not_whole},
      {"2.5", kDefault, "maxtrait: MAXTRAIT_THREADS=2.5" + not_whole},
      {" 4", kDefault, "maxtrait: MAXTRAIT_THREADS= 4" + not_whole},
      {"4 ", kDefault, "maxtrait: MAXTRAIT_THREADS=4 " + not_whole},
      {"abc", kDefault, "maxtrait: MAXTRAIT_THREADS=abc" + not_whole},
      {"", kDefault, "maxtrait: MAXTRAIT_THREADS=" + not_whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(not set)"));
    std::ostringstream warnings;
    // A null pointer stands for a variable that is not set, which gives the default in silence;
    // the empty text gives the default too, but with a warning.
    EXPECT_EQ(c.threads,
              rundriver::thread_setting(c.value ? c.value->c_str() : nullptr, kDefault, warnings));
    EXPECT_EQ(c.warning, warnings.str());
  }
  // With a default of 1 the warning must say "1 thread", not "1 threads".
  std::ostringstream warnings;
  rundriver::thread_setting("x", 1, warnings);
  EXPECT_EQ("maxtrait: MAXTRAIT_THREADS=x is not a whole number from 1 up; using 1 thread\n",
            warnings.str());
}

}  // namespace
