/*
 * Tests which traits count as usable, and how chosen traits are copied into the significance and
 * conditioning tables and listed as model columns. The choices in a TraitSets drive both the
 * copying and the listing.
 */
#include "input/trait_sets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "input/trait_matrix.h"
#include "support/seven_traits.h"

namespace {

using Columns = std::vector<std::int32_t>;

TEST(TraitSets, UsableTraitsAreTheFiniteColumns) {
  input::TraitMatrix matrix = seven_traits();
  matrix.view()(2, 1) = 0.0f / 0.0f;
  // Bit k stands for column k, counted from 0. The NaN set above clears bit 1; bit 5 is 0 without
  // any change made here.
  EXPECT_EQ(input::usable_traits(matrix).to_ulong(), 0b1011101ul);
}

TEST(TraitSets, CopiesChosenColumnsAndOrdersConditioningFirst) {
  const input::TraitMatrix matrix = seven_traits();
  input::TraitSets sets;
  sets.n_sig = 2;
  // Trait numbers count from 1, so trait 2 is column 1. Choosing it twice is allowed and gives two
  // equal columns.
  sets.sig_traits[0] = 2;
  sets.sig_traits[1] = 2;
  sets.n_cond = 2;
  sets.cond_traits[0] = 7;
  sets.cond_traits[1] = 1;
  auto tables = std::make_unique<input::SetTables>();
  input::fill_set_tables(matrix, sets, *tables);
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tables->sig_view(3, sets)(i, 0), 20.0f + static_cast<float>(i));
    EXPECT_EQ(tables->sig_view(3, sets)(i, 1), 20.0f + static_cast<float>(i));
    EXPECT_EQ(tables->cond_view(3, sets)(i, 0), 70.0f + static_cast<float>(i));
    EXPECT_EQ(tables->cond_view(3, sets)(i, 1), 10.0f + static_cast<float>(i));
  }
  const input::ModelColumns model = input::model_columns(sets);
  EXPECT_EQ(Columns(model.traits.begin(), model.traits.begin() + model.count),
            (Columns{7, 1, 2, 2}));

  sets.n_cond = 0;
  // The marker value shows that a fill with no conditioning traits leaves that table untouched.
  tables->cond.assign(1, -7.0f);
  input::fill_set_tables(matrix, sets, *tables);
  EXPECT_EQ(tables->cond[0], -7.0f);
  EXPECT_EQ(input::model_columns(sets).count, 2);
}

}  // namespace
