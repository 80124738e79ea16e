// The rules every front end applies to a run's answers: which values pass,
// and the line that refuses the others, from the limits given.
#include "options/rules.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// T is taken from the rule alone, since a braced list gives no type to a vector parameter; the
// listed values then convert to it. The refusal is one line per rule, whichever value was refused.
template <class T>
void expect_rule(const options::Rule<T>& rule, const std::vector<T>& allowed,
                 const std::vector<T>& refused, const std::string& refusal) {
  for (T value : allowed) EXPECT_TRUE(rule.allowed(value)) << value;
  for (T value : refused) EXPECT_FALSE(rule.allowed(value)) << value;
  EXPECT_EQ(rule.refusal, refusal);
}

TEST(Rules, TheDialoguesLimits) {
  // The defaults are 30 traits and 10000 quadrats. With 28 traits in the other set, 30 - 28 = 2
  // are left for the conditioning set, so 2 passes and 3 does not.
  const options::Limits limits;
  expect_rule(options::trait_count_rule(limits), {1, 2, 30}, {0, -1, 31},
              "Please enter a whole number from 1 to 30.");
  expect_rule(options::significance_size_rule(limits), {1, 30}, {0, 31},
              "Please enter a whole number from 1 to 30.");
  // A negative conditioning size passes and counts as no conditioning set.
  expect_rule(options::conditioning_size_rule(limits, 28), {-5, 0, 2}, {3, 30},
              "Please enter a whole number from 0 to 2, as the two sets together hold at most 30 "
              "traits.");
  expect_rule(options::quadrat_count_rule(limits), {1, 10000}, {0, 10001},
              "Please enter a whole number from 1 to 10000.");
  const float inf = std::numeric_limits<float>::infinity();
  // Zero and negative tolerances pass. Minus infinity is below 1 too, yet it is refused, so a
  // plain comparison with 1 would not meet this rule.
  expect_rule(options::tolerance_rule(), {1e-10F, 0.0F, -1.0F, 0.999F},
              {1.0F, 1e4F, inf, -inf, std::nanf("")},
              "Please enter a tolerance below 1, such as 1e-6.");
  expect_rule(options::permutation_runs_rule(), {1, 1000000}, {0, -3},
              "Please enter a whole number of 1 or more.");
}

TEST(Rules, ColumnsNameAUsableTraitOfTheFile) {
  // Traits are set by position from 0 while columns count from 1: positions 0 and 2 are columns 1
  // and 3, and column 2 is refused because position 1 stays unset.
  input::UsableTraits usable;
  usable.set(0);
  usable.set(2);  // trait 2 is constant
  expect_rule(options::column_rule(3, usable), {1, 3}, {0, 2, 4, -1},
              "Please enter the column number of a trait from 1 to 3 whose values are not all "
              "equal.");
}

TEST(Rules, OtherLimitsGiveTheirOwnRangesAndLines) {
  options::Limits limits;
  limits.max_traits = 200;
  limits.max_quadrats = 50000;
  expect_rule(options::trait_count_rule(limits), {200}, {201},
              "Please enter a whole number from 1 to 200.");
  // The upper end is what the other set leaves of the raised limit: 200 - 150 = 50.
  expect_rule(options::conditioning_size_rule(limits, 150), {50}, {51},
              "Please enter a whole number from 0 to 50, as the two sets together hold at most "
              "200 traits.");
  expect_rule(options::quadrat_count_rule(limits), {50000}, {50001},
              "Please enter a whole number from 1 to 50000.");
}

}  // namespace
