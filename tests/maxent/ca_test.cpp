#include "maxent/ca.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "maxent/solver.h"
#include "support/memory_sink.h"
#include "support/run_stop_capture.h"

namespace {

using maxent::CaOutcome;

// A trait table with the callers' leading dimension of 1000 rows.
struct TraitTable {
  std::vector<float> data = std::vector<float>(cap::kMaxStates * cap::kMaxTraits, 0.0f);
  MatrixView<const float> view() const {
    return {data.data(), cap::kMaxStates, cap::kMaxTraits, cap::kMaxStates};
  }
  void set_column(int i, const std::vector<float>& values) {
    for (std::size_t j = 0; j < values.size(); ++j)
      data[static_cast<std::size_t>(i) * cap::kMaxStates + j] = values[j];
  }
};

std::array<float, cap::kMaxTraits> garbage_result() {
  std::array<float, cap::kMaxTraits> r;
  r.fill(-7.0f);
  return r;
}

TEST(CA, SumsEachColumnWeightedByAbundance) {
  TraitTable t;
  t.set_column(0, {1.0f, 2.0f, 3.0f});
  t.set_column(1, {0.0f, 4.0f, 0.5f});
  const std::vector<float> ra = {0.5f, 0.25f, 0.25f};
  auto result = garbage_result();
  CaOutcome outcome = maxent::CA(t.view(), 3, 2, ra, result);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(result[0], 1.75f);
  EXPECT_EQ(result[1], 1.125f);
  // Entries past nc are cleared whatever they held.
  for (std::size_t i = 2; i < result.size(); ++i) EXPECT_EQ(result[i], 0.0f) << i;
}

TEST(CA, RoundsRunningSumToSingleAfterEveryTerm) {
  // 1 + 2^-24 ties back to 1 in single precision, twice over; a sum kept in
  // double would end at 1 + 2^-23, which is a single value of its own.
  TraitTable t;
  t.set_column(0, {1.0f, 1.0f, 1.0f});
  const std::vector<float> ra = {1.0f, 0x1p-24f, 0x1p-24f};
  auto result = garbage_result();
  ASSERT_TRUE(maxent::CA(t.view(), 3, 1, ra, result).ok());
  EXPECT_EQ(result[0], 1.0f);
}

TEST(CA, NoConstraintsGiveAllZeros) {
  TraitTable t;
  const std::vector<float> ra = {1.0f};
  auto result = garbage_result();
  ASSERT_TRUE(maxent::CA(t.view(), 1, 0, ra, result).ok());
  for (float v : result) EXPECT_EQ(v, 0.0f);
}

TEST(CA, StopsAtFirstColumnNotPositive) {
  struct Case {
    const char* name;
    std::vector<float> ra;
    int failed_column;
  };
  // Column 2 is 0 wherever state 2 is; column 3 is 0 everywhere.
  TraitTable t;
  t.set_column(0, {1.0f, 2.0f, 3.0f});
  t.set_column(1, {1.0f, 0.0f, 1.0f});
  t.set_column(2, {0.0f, 0.0f, 0.0f});
  const Case cases[] = {
      {"only a state with trait 0 in column 2", {0.0f, 1.0f, 0.0f}, 2},
      {"all abundances 0", {0.0f, 0.0f, 0.0f}, 1},
      {"column 3 is 0 for every state", {0.2f, 0.3f, 0.5f}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = garbage_result();
    CaOutcome outcome = maxent::CA(t.view(), 3, 3, c.ra, result);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failed_column, c.failed_column);
    ASSERT_EQ(outcome.column.size(), 3u);
    EXPECT_EQ(outcome.column.data(), t.data.data() + (c.failed_column - 1) * cap::kMaxStates);
    EXPECT_EQ(outcome.ra.data(), c.ra.data());
    EXPECT_EQ(outcome.ra.size(), 3u);
    // Later columns are not computed; they keep the 0 they were cleared to.
    for (int i = c.failed_column; i < 3; ++i) EXPECT_EQ(result[static_cast<std::size_t>(i)], 0.0f);
  }
}

std::string dump_line(const std::vector<float>& values, std::size_t first, std::size_t count) {
  std::string line;
  for (std::size_t k = first; k < first + count; ++k) {
    char field[16];
    std::snprintf(field, sizeof field, "%8.2f", static_cast<double>(values[k]));
    if (!line.empty()) line += ' ';
    line += field;
  }
  return line;
}

TEST(CA, ReportDumpsColumnAndAbundancesThirtyToALine) {
  // 32 states: each dump takes a line of 30 values and one of 2. Values are
  // exact in two decimals, so the expected fields are unambiguous.
  constexpr std::size_t S = 32;
  std::vector<float> column(S), ra(S);
  for (std::size_t j = 0; j < S; ++j) {
    column[j] = 0.25f * static_cast<float>(j);
    ra[j] = j == 0 ? 1.0f : 0.0f;  // only the state whose trait is 0
  }
  column[31] = -1234.5f;
  TraitTable t;
  t.set_column(0, std::vector<float>(S, 1.0f));
  t.set_column(1, column);
  auto result = garbage_result();
  CaOutcome outcome = maxent::CA(t.view(), static_cast<int>(S), 2, ra, result);
  ASSERT_EQ(outcome.failed_column, 2);

  MemorySink console;
  maxent::FitOutcome failed;
  failed.constraints = outcome;
  const runtime::RunStop stop = stop_of([&] {
    failed.report(console);
    failed.end_run();
  });
  ASSERT_EQ(stop.status(), runtime::kExitFailed);
  EXPECT_EQ(stop.error_line(), "");
  const std::vector<std::string> expected = {
      "ERROR in CA:",           "i=           2", "xtraits(j,i):",      dump_line(column, 0, 30),
      dump_line(column, 30, 2), "ra = ",          dump_line(ra, 0, 30), dump_line(ra, 30, 2),
  };
  EXPECT_EQ(console.lines, expected);
  EXPECT_EQ(console.lines[4], "    7.50 -1234.50");
}

}  // namespace
