// The public interface in process: a study from arrays is the study read
// from tables of the same values, and its errors are the readers'; a test
// observer is called on the calling thread, in run order, cancels within a
// chunk of fits, and hands over positions that a test resumes from.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <maxtrait/maxtrait.h>

#include "api/api_support.h"
#include "support/temp_folder.h"

namespace {

using namespace api_support;

TEST(StudyFromData, HoldsTheBitsOfTheSameValuesReadFromTables) {
  const TempFolder work("api-data");
  write_tables(work.path());
  for (const maxtrait::PriorKind prior :
       {maxtrait::PriorKind::uniform, maxtrait::PriorKind::mean}) {
    const maxtrait::Study read = maxtrait::Study::read(
        (work / "traits.csv").string(), (work / "community.csv").string(), true, false, prior);
    maxtrait::StudyData data = arrays_of_tables();
    data.prior_kind = prior;
    const maxtrait::Study made = maxtrait::Study::from_data(std::move(data));
    EXPECT_EQ(made.species(), read.species());
    EXPECT_EQ(made.traits(), read.traits());
    EXPECT_EQ(made.sites(), read.sites());
    EXPECT_EQ(made.trait_values(), read.trait_values());
    EXPECT_EQ(made.abundance(), read.abundance());
    ASSERT_EQ(made.prior().size(), read.prior().size());
    for (std::size_t k = 0; k < made.prior().size(); ++k) {
      EXPECT_EQ(bits(made.prior()[k]), bits(read.prior()[k])) << k;
    }
    const maxtrait::Model model{{std::string("height")}, {std::string("SLA")}};
    EXPECT_EQ(bits(maxtrait::fit(made, model).D), bits(maxtrait::fit(read, model).D));
  }
}

TEST(StudyFromData, PriorsGivenPerSpeciesHoldInEverySite) {
  maxtrait::StudyData data = arrays_of_tables();
  data.prior_kind = maxtrait::PriorKind::given;
  for (std::size_t i = 0; i < data.species.size(); ++i) data.prior.push_back(0.5 + double(i));
  const maxtrait::Study study = maxtrait::Study::from_data(data);
  const std::size_t S = data.species.size();
  ASSERT_EQ(study.prior().size(), S * data.sites.size());
  for (std::size_t k = 0; k < study.prior().size(); ++k) {
    EXPECT_EQ(study.prior()[k], data.prior[k % S]) << k;
  }
}

TEST(StudyErrors, ArraysAreCheckedAsTables) {
  struct Row {
    const char* name;
    maxtrait::StudyData data;
    int status;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"a site that sums to 0",
       {{"a", "b"}, {"SLA"}, {1, 2}, {"s1", "s2"}, {1, 2, 0, 0}},
       1,
       "*ERR* MT-16 study data: site \"s2\" has abundances that sum to 0"},
      {"a species named twice",
       {{"a", " a"}, {"SLA"}, {1, 2}, {"s1"}, {1, 2}},
       1,
       "*ERR* MT-15 study data, species 2: \" a\" names a species again (also species 1)"},
      {"a trait value that is not a number",
       {{"a", "b"}, {"SLA"}, {1, std::nan("")}, {"s1"}, {1, 2}},
       1,
       "*ERR* MT-14 study data, trait \"SLA\" of species \"b\": \"nan\" is not a number"},
      {"one species",
       {{"a"}, {"SLA"}, {1}, {"s1"}, {1}},
       1,
       "*ERR* MT-03 study data has fewer than 2 states"},
      {"too few abundances",
       {{"a", "b"}, {"SLA"}, {1, 2}, {"s1", "s2"}, {1, 2, 3}},
       2,
       "study data: the abundances (2 sites by 2 species) holds 3 values where 4 are needed"},
  };
  for (const Row& row : rows) {
    const maxtrait::Error error = error_of([&] { maxtrait::Study::from_data(row.data); });
    EXPECT_EQ(error.line(), row.line) << row.name;
    EXPECT_EQ(error.status(), row.status) << row.name;
  }
}

TEST(TestObserver, SeesEveryRunInOrderOnTheCallingThread) {
  const Fitted25 fitted;
  const maxtrait::Study& study = fitted.study;
  const maxtrait::Model& model = fitted.model;
  const maxtrait::FitResult& fit = fitted.fit;
  maxtrait::TestOptions options;
  options.runs = 60;
  Recorder recorder(1 << 30);
  const maxtrait::TestResult observed = maxtrait::test(study, model, fit, options, &recorder);
  const maxtrait::TestResult alone = maxtrait::test(study, model, fit, options);
  EXPECT_FALSE(recorder.other_thread);
  ASSERT_EQ(recorder.runs.size(), 60U);
  for (std::int32_t k = 0; k < 60; ++k) EXPECT_EQ(recorder.runs[k], k + 1);
  EXPECT_EQ(recorder.total, 60);
  // The start, then after every run.
  ASSERT_EQ(recorder.positions.size(), 61U);
  EXPECT_EQ(recorder.positions.back().runs_done, 60);
  EXPECT_EQ(observed.statistics, alone.statistics);
  EXPECT_EQ(bits(observed.p_value), bits(alone.p_value));
}

TEST(TestObserver, ACancelEndsTheTestBeforeTheNextChunkAndTheLibraryGoesOn) {
  const Fitted25 fitted;
  const maxtrait::Study& study = fitted.study;
  const maxtrait::Model& model = fitted.model;
  const maxtrait::FitResult& fit = fitted.fit;
  maxtrait::TestOptions options;
  options.runs = 99999;
  Recorder recorder(5);
  const maxtrait::Error error =
      error_of([&] { maxtrait::test(study, model, fit, options, &recorder); });
  EXPECT_EQ(error.status(), 130);
  EXPECT_EQ(error.line(), "*ERR* KO-05 cancelled by the caller");
  EXPECT_FALSE(recorder.other_thread);
  ASSERT_FALSE(recorder.runs.empty());
  EXPECT_GE(recorder.runs.back(), 5);
  EXPECT_LT(recorder.runs.back(), 99999);
  // Nothing is committed once the check has said yes.
  EXPECT_EQ(recorder.runs_after_yes, 0);

  // Another test goes on from where the cancelled one stood, and ends as
  // the whole test does.
  options.runs = 40;
  const maxtrait::TestResult whole = maxtrait::test(study, model, fit, options);
  maxtrait::TestOptions resumed = options;
  resumed.resume = recorder.positions.at(3);
  const maxtrait::TestResult rest = maxtrait::test(study, model, fit, resumed);
  ASSERT_EQ(rest.statistics.size(), 37U);
  EXPECT_TRUE(
      std::equal(rest.statistics.begin(), rest.statistics.end(), whole.statistics.begin() + 3));
  EXPECT_EQ(bits(rest.p_value), bits(whole.p_value));
  EXPECT_EQ(rest.at_least, whole.at_least);
}

TEST(TestObserver, AnExceptionOfTheObserverEndsTheTestAndComesOut) {
  struct Throws final : maxtrait::TestObserver {
    void run_done(std::int32_t run, std::int32_t) override {
      if (run == 2) throw std::runtime_error("observer gave up");
    }
  } observer;
  const maxtrait::Study study = study25();
  const maxtrait::Model model{{3}, {1, 2}};
  const maxtrait::FitResult fit = maxtrait::fit(study, model);
  maxtrait::TestOptions options;
  options.runs = 99999;
  EXPECT_THROW(maxtrait::test(study, model, fit, options, &observer), std::runtime_error);
}

TEST(TestErrors, AFitOfAnotherModelIsRefused) {
  const maxtrait::Study study = study25();
  const maxtrait::FitResult fit = maxtrait::fit(study, {{3}, {1, 2}});
  const maxtrait::Error error = error_of([&] { maxtrait::test(study, {{2}, {1}}, fit); });
  EXPECT_EQ(error.status(), 2);
  EXPECT_EQ(error.line(),
            "the fit handed to the test is not of this study, model and options: its D differs");
}

}  // namespace
