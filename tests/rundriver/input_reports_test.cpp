// What the run driver shows and writes of the data files read: the echoes,
// the notices with their pauses and the results-file records.
#include "rundriver/input_reports.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/run_stop.h"
#include "support/run_stop_capture.h"
#include "textio/console.h"
#include "textio/line_sources.h"

namespace {

TEST(QuadratLimit, PausesThenEndsTheRunWithoutAnErrorLine) {
  textio::MemorySource typed("\n", textio::SourceKind::console);
  std::ostringstream screen;
  textio::Console console(typed, screen);
  const runtime::RunStop stop = stop_of([&] { rundriver::stop_at_quadrat_limit(console); });
  EXPECT_EQ(stop.error_line(), "");
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
  EXPECT_EQ(screen.str(), "ERROR: maximum number of quadrats is 10000");
  EXPECT_FALSE(typed.next_line());  // the pause took the ENTER
}

}  // namespace
