#include "analysis/results_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/observed_fit.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"
#include "textio/files.h"

namespace {

// The limits of the p-value as the user sees and the results file keeps them,
// for the run counts whose limits are known exactly.
TEST(ResultsTextLimits, ShowsAndWritesTheKnownLimits) {
  struct Case {
    std::int32_t n_runs;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {1, "0.0000", "2.0000"},   {2, "0.0000", "1.0000"},   {10, "0.0000", "0.3000"},
      {50, "0.0000", "0.1400"},  {71, "0.0000", "0.1268"},  {72, "0.0139", "0.1250"},
      {100, "0.0100", "0.1100"}, {200, "0.0200", "0.0850"}, {1000, "0.0370", "0.0650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_runs);
    ScriptedConsole screen;
    MemorySink results;
    analysis::ResultsText text(&screen.console, results);
    text.limits(numeric::permci(c.n_runs).limits);

    const std::string shown = screen.out.str();
    EXPECT_EQ(shown,
              "Based on this number of permutation runs\r\n"
              "your lower and upper 95% confidence intervals\r\n"
              "for the traditional 0.05 significance level are\r\n"
              "Lower: " +
                  std::string(c.lower) + "\r\nUpper: " + c.upper + "\r\n");
    const std::vector<std::string> record = {
        std::string("Lower and upper 95% CI for the 5% level are: ") + c.lower + "  " + c.upper, "",
        ""};
    EXPECT_EQ(results.lines, record);
  }
}

// S states in Q quadrats whose observed and predicted values are told
// apart by position; every seventh predicted value is too wide for its field.
struct ObservedPredictedStudy {
  ObservedPredictedStudy(std::int32_t states, std::int32_t quadrats) : S(states), Q(quadrats) {
    const auto lines = static_cast<std::size_t>(S) * static_cast<std::size_t>(Q);
    for (std::size_t k = 0; k < lines; ++k) {
      abundance.abundance.push_back(static_cast<float>(k % 97) / 128.0F);
      fit.predicted.push_back(k % 7 == 3 ? 12.5 : static_cast<double>(k % 89) / 89.0);
    }
    abundance.prior.assign(lines, 1.0 / S);
  }
  analysis::FitInput input(std::int32_t threads) const {
    return {S, Q, 1e-6F, 100, threads, sets, tables, abundance};
  }

  std::int32_t S;
  std::int32_t Q;
  input::TraitSets sets;
  input::SetTables tables;
  input::AbundanceTable abundance;
  analysis::ObservedFit fit;
};

// The quadrats' lines are formatted side by side and handed over in order:
// the same lines and the same count of overflowing fields at any thread
// count, one line per state of each quadrat in turn after the heading.
TEST(ObservedPredicted, SameLinesAtEveryThreadCount) {
  const ObservedPredictedStudy study(3, 41);
  MemorySink one;
  analysis::write_observed_predicted(one, study.input(1), study.fit);
  ASSERT_EQ(one.lines.size(), 1U + 3U * 41U);
  EXPECT_EQ(one.lines[0], "quadrat species observed  predicted");
  EXPECT_EQ(one.lines[1], "   1       1    0.00000000 0.00000000");
  EXPECT_EQ(one.lines[4], "   2       1    0.02343750 **********");
  for (std::size_t k = 1; k < one.lines.size(); ++k) {
    int q = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(one.lines[k].c_str(), "%d %d", &q, &i), 2) << one.lines[k];
    EXPECT_EQ(static_cast<std::size_t>((q - 1) * 3 + i), k);
  }
  EXPECT_EQ(one.overflowed_fields(), (3 * 41 + 3) / 7);
  for (const std::int32_t threads : {2, 5, 16}) {
    SCOPED_TRACE(threads);
    MemorySink many;
    analysis::write_observed_predicted(many, study.input(threads), study.fit);
    EXPECT_EQ(many.lines, one.lines);
    EXPECT_EQ(many.overflowed_fields(), one.overflowed_fields());
  }
}

// Writes that pass on `budget` bytes in all, the last of them part of a
// write, and then fail.
std::size_t write_budget = 0;
ssize_t write_within_budget(int fd, const void* bytes, std::size_t count) {
  if (write_budget == 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = write(fd, bytes, std::min(count, write_budget));
  if (n > 0) write_budget -= static_cast<std::size_t>(n);
  return n;
}

// A write failing in the middle of a block, with the lines formatted on
// several threads, ends the run with IO-09 and leaves the file's complete
// lines up to the failure: the start of the whole file, ending at a line end.
TEST(ObservedPredicted, FailingWriteLeavesCompleteLinesOnly) {
  // 35 MB, more than the texts of the quadrats in flight hold at once: the
  // blocks go out on the way, and the texts are used again.
  const ObservedPredictedStudy study(20000, 45);
  const TempFolder dir("observed-predicted");
  const std::string name = (dir.path() / "observed-predicted.txt").string();
  const auto contents = [&] {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    std::unique_ptr<textio::OutputFile> out =
        textio::OutputFile::open(name, textio::LineWrites::blocks);
    analysis::write_observed_predicted(*out, study.input(4), study.fit);
    out->close();
  }
  const std::string whole = contents();
  // The heading and 37 characters of every quadrat and state, with CR LF.
  ASSERT_EQ(whole.size(), 37U + 20000U * 45U * 39U);

  textio::FileCalls calls = textio::file_calls();
  calls.write = write_within_budget;
  for (const std::size_t budget : {textio::kWriteBlock / 2, textio::kWriteBlock + 1234}) {
    SCOPED_TRACE(budget);
    write_budget = budget;
    {
      const textio::ScopedFileCalls replaced(calls);
      std::unique_ptr<textio::OutputFile> out =
          textio::OutputFile::open(name, textio::LineWrites::blocks);
      const runtime::RunStop stop =
          stop_of([&] { analysis::write_observed_predicted(*out, study.input(4), study.fit); });
      EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - Input/output error");
      out->close();
    }
    const std::string left = contents();
    ASSERT_FALSE(left.empty());
    EXPECT_LE(left.size(), budget);
    EXPECT_TRUE(left.ends_with("\r\n"));
    EXPECT_TRUE(whole.starts_with(left));
  }
}

}  // namespace
