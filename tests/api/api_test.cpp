// The public interface in process: a study from arrays is the study read
// from tables of the same values, and its errors are the readers'; a test
// observer is called on the calling thread, in run order, cancels within a
// chunk of fits, and hands over positions that a test resumes from; a fit
// observer sees every site in order on the calling thread and cancels a
// fit within a chunk of fits.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <maxtrait/maxtrait.h>

#include "api/api_support.h"
#include "support/temp_folder.h"

namespace {

using namespace api_support;

// For both prior kinds, a study read from files and one built from arrays must agree in names,
// values and priors, and then in the D of a fit. The fit carries the check past the accessors to
// what the solver sees.
TEST(StudyFromData, HoldsTheBitsOfTheSameValuesReadFromTables) {
  const TempFolder work("api-data");
  write_tables(work.path());
  for (const maxtrait::PriorKind prior :
       {maxtrait::PriorKind::uniform, maxtrait::PriorKind::mean}) {
    const maxtrait::Study read = maxtrait::Study::read(
        (work / "traits.csv").string(), (work / "community.csv").string(), true, false, prior);
    maxtrait::StudyData data = arrays_of_tables();
    data.prior_kind = prior;
    // `data` is built afresh on each pass of the loop, so moving it away here leaves nothing stale
    // for the next prior kind.
    const maxtrait::Study made = maxtrait::Study::from_data(std::move(data));
    EXPECT_EQ(made.species(), read.species());
    EXPECT_EQ(made.traits(), read.traits());
    EXPECT_EQ(made.sites(), read.sites());
    EXPECT_EQ(made.trait_values(), read.trait_values());
    EXPECT_EQ(made.abundance(), read.abundance());
    // Asserted rather than expected, because the loop below indexes both priors by the size of the
    // first.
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
  // The priors are 0.5, 1.5, 2.5 and so on, different for each species, so a value that lands on
  // the wrong species shows up.
  for (std::size_t i = 0; i < data.species.size(); ++i) data.prior.push_back(0.5 + double(i));
  // Passed without a move, since `data` is compared with the study below.
  const maxtrait::Study study = maxtrait::Study::from_data(data);
  const std::size_t S = data.species.size();
  ASSERT_EQ(study.prior().size(), S * data.sites.size());
  // The study's prior holds one block of S species per site. With S = 3, k = 4 is the second
  // species of the second site and must equal the given prior 1.
  for (std::size_t k = 0; k < study.prior().size(); ++k) {
    EXPECT_EQ(study.prior()[k], data.prior[k % S]) << k;
  }
}

TEST(StudyFromData, ASpeciesNoSiteHoldsIsWarnedOfAsTheReadersDo) {
  // Abundances go site by site: "a" has 0 at s2 but 1 at s1, so it is present somewhere and no
  // warning is due.
  const maxtrait::Study none = maxtrait::Study::from_data(
      {{"a", "b", "c"}, {"SLA"}, {1, 2, 3}, {"s1", "s2"}, {1, 2, 3, 0, 5, 6}});
  EXPECT_TRUE(none.warnings().empty());
  // Here "b" has 0 at both sites, positions 1 and 4 of the abundances, which is what calls for the
  // warning.
  const maxtrait::Study one = maxtrait::Study::from_data(
      {{"a", "b", "c"}, {"SLA"}, {1, 2, 3}, {"s1", "s2"}, {1, 0, 3, 4, 0, 6}});
  ASSERT_EQ(one.warnings().size(), 1U);
  EXPECT_EQ(one.warnings()[0].text,
            "1 of the 3 species of the trait table has no abundance in the community, so it has "
            "abundance 0 in every site: \"b\"");
  EXPECT_EQ(one.warnings()[0].where, "");
}

TEST(StudyErrors, ArraysAreCheckedAsTables) {
  struct Row {
    const char* name;
    maxtrait::StudyData data;
    int status;
    std::string line;
  };
  // Each row breaks one rule. The first four are faults in the values and carry an MT code with
  // status 1; the last is a wrong array length, 3 values for 2 x 2, and gives status 2 with no
  // code. In the second row " a" counts as "a" despite its blank, yet the message quotes the name
  // as it was given.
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
  // The threshold lies far beyond 60 runs, so this recorder watches the whole test without
  // cancelling it.
  Recorder recorder(1 << 30);
  // The same test runs with and without an observer; equal statistics and p-value show that
  // watching changes no result.
  const maxtrait::TestResult observed = maxtrait::test(study, model, fit, options, &recorder);
  const maxtrait::TestResult alone = maxtrait::test(study, model, fit, options);
  EXPECT_FALSE(recorder.other_thread);
  ASSERT_EQ(recorder.runs.size(), 60U);
  // Runs are reported counting from 1, so entry k holds k + 1.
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
  // So many runs that the test cannot be finished by the time the recorder asks for a cancel at 5.
  options.runs = 99999;
  Recorder recorder(5);
  const maxtrait::Error error =
      error_of([&] { maxtrait::test(study, model, fit, options, &recorder); });
  EXPECT_EQ(error.status(), 130);
  EXPECT_EQ(error.line(), "*ERR* KO-05 cancelled by the caller");
  EXPECT_FALSE(recorder.other_thread);
  ASSERT_FALSE(recorder.runs.empty());
  // The bounds are loose on purpose: a cancel takes effect between chunks, so the last run seen
  // may lie past 5, but it must fall short of the whole test.
  EXPECT_GE(recorder.runs.back(), 5);
  EXPECT_LT(recorder.runs.back(), 99999);
  // Nothing is committed once the check has said yes.
  EXPECT_EQ(recorder.runs_after_yes, 0);

  // Another test goes on from where the cancelled one stood, and ends as
  // the whole test does.
  options.runs = 40;
  const maxtrait::TestResult whole = maxtrait::test(study, model, fit, options);
  maxtrait::TestOptions resumed = options;
  // Entry 0 is the start, so entry 3 is the position after three runs. It was taken from the test
  // of 99999 runs and is resumed here in one of 40.
  resumed.resume = recorder.positions.at(3);
  const maxtrait::TestResult rest = maxtrait::test(study, model, fit, resumed);
  // 40 runs less the 3 already done leaves 37 statistics, which must match the whole test's from
  // its fourth on.
  ASSERT_EQ(rest.statistics.size(), 37U);
  EXPECT_TRUE(
      std::equal(rest.statistics.begin(), rest.statistics.end(), whole.statistics.begin() + 3));
  // The p-value and the count are those of all 40 runs, not of the 37 run here, so the position
  // has to bring along what the first three contributed.
  EXPECT_EQ(bits(rest.p_value), bits(whole.p_value));
  EXPECT_EQ(rest.at_least, whole.at_least);
}

TEST(TestObserver, AnExceptionOfTheObserverEndsTheTestAndComesOut) {
  struct Throws final : maxtrait::TestObserver {
    void run_done(std::int32_t run, std::int32_t) override {
      // Throwing at run 2 lets one call return normally first, so the exception arises in the
      // middle of a test under way.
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

/// A study of `Q` sites of 6 species and 2 traits, its abundances drawn
/// from a fixed sequence.
maxtrait::Study many_sites(std::int32_t Q) {
  maxtrait::StudyData data;
  data.species = {"a", "b", "c", "d", "e", "f"};
  data.traits = {"height", "leaf"};
  data.trait_values = {1.2, 3.4, 0.8, 2.5, 1.9, 4.1, 5.0, 2.1, 6.3, 3.3, 4.4, 1.7};
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same numbers on any
  // platform. The sequence does not depend on Q, so a smaller study is the first sites of a larger
  // one.
  std::uint32_t x = 12345;
  for (std::int32_t q = 0; q < Q; ++q) {
    data.sites.push_back("site " + std::to_string(q + 1));
    for (int i = 0; i < 6; ++i) {
      x = x * 1664525U + 1013904223U;
      // The top byte plus 1 gives 1 to 256, never 0, so no site sums to 0 and no species is
      // absent. The first step from 12345 gives 87628868, whose top byte is 5, so the first
      // abundance is 6.
      data.abundance.push_back(1 + static_cast<double>(x >> 24));
    }
  }
  return maxtrait::Study::from_data(std::move(data));
}

/// Notes the sites a fit hands over, and says yes to a cancel once
/// `cancel_after` sites are done.
class SiteRecorder final : public maxtrait::FitObserver {
 public:
  explicit SiteRecorder(std::int32_t cancel_after) : cancel_after_(cancel_after) {}
  void site_done(std::int32_t position, std::int32_t of) override {
    // Or-ed in, so a single call from another thread stays on record whatever thread the later
    // calls come from.
    other_thread |= std::this_thread::get_id() != caller_;
    // Counts sites handed over after `cancelled` has answered yes; the cancel test requires this
    // to stay 0.
    if (said_yes_) ++sites_after_yes;
    sites.push_back(position);
    total = of;
  }
  bool cancelled() override {
    other_thread |= std::this_thread::get_id() != caller_;
    // `sites` only grows, so once the answer is yes it stays yes at later checks.
    said_yes_ = static_cast<std::int32_t>(sites.size()) >= cancel_after_;
    return said_yes_;
  }

  std::vector<std::int32_t> sites;
  std::int32_t total = 0;
  int sites_after_yes = 0;
  bool other_thread = false;

 private:
  // Taken when the recorder is built, so it must be constructed on the thread that then calls the
  // fit.
  std::thread::id caller_ = std::this_thread::get_id();
  std::int32_t cancel_after_;
  bool said_yes_ = false;
};

TEST(FitObserver, SeesEverySiteInOrderOnTheCallingThreadAndChangesNoValue) {
  const maxtrait::Study study = many_sites(300);
  const maxtrait::Model model{{"leaf"}, {"height"}};
  maxtrait::FitOptions options;
  options.solver = maxtrait::SolverKind::exact;
  // With several workers, sites may finish out of order; the recorder must still get them in order
  // and on the calling thread.
  options.threads = 4;
  SiteRecorder recorder(1 << 30);
  const maxtrait::FitResult observed = maxtrait::fit(study, model, options, &recorder);
  const maxtrait::FitResult alone = maxtrait::fit(study, model, options);
  EXPECT_FALSE(recorder.other_thread);
  EXPECT_EQ(recorder.total, 300);
  ASSERT_EQ(recorder.sites.size(), 300U);
  for (std::int32_t q = 0; q < 300; ++q) EXPECT_EQ(recorder.sites[q], q + 1);
  ASSERT_EQ(observed.sites.size(), alone.sites.size());
  for (std::size_t q = 0; q < alone.sites.size(); ++q) {
    // Sizes are asserted before the inner loop reads both vectors by the same index.
    ASSERT_EQ(observed.sites[q].multipliers.size(), alone.sites[q].multipliers.size());
    for (std::size_t k = 0; k < alone.sites[q].multipliers.size(); ++k) {
      EXPECT_EQ(bits(observed.sites[q].multipliers[k]), bits(alone.sites[q].multipliers[k]));
    }
  }
  EXPECT_EQ(bits(observed.D), bits(alone.D));
  EXPECT_EQ(bits(observed.r2), bits(alone.r2));
}

TEST(FitObserver, ACancelEndsTheFitBeforeTheNextChunkAndTheLibraryGoesOn) {
  // Large enough that plenty of chunks are left when the recorder says yes after five sites.
  const maxtrait::Study study = many_sites(50000);
  const maxtrait::Model model{{"leaf"}, {"height"}};
  maxtrait::FitOptions options;
  options.threads = 2;
  SiteRecorder recorder(5);
  const maxtrait::Error error = error_of([&] { maxtrait::fit(study, model, options, &recorder); });
  EXPECT_EQ(error.status(), 130);
  EXPECT_EQ(error.line(), "*ERR* KO-05 cancelled by the caller");
  EXPECT_FALSE(recorder.other_thread);
  // The recorder says yes no sooner than at five sites, and the chunk under way may add more,
  // hence a lower bound and not an exact count.
  EXPECT_GE(recorder.sites.size(), 5U);
  EXPECT_LT(recorder.sites.size(), 50000U);
  // Nothing is committed once the check has said yes.
  EXPECT_EQ(recorder.sites_after_yes, 0);
  // The library goes on: the next fit ends as one that was never cancelled.
  const maxtrait::Study small = many_sites(3);
  // A fresh recorder that does not cancel: the earlier yes must leave nothing behind that would
  // stop this fit.
  SiteRecorder none(1 << 30);
  EXPECT_EQ(maxtrait::fit(small, model, options, &none).sites.size(), 3U);
  EXPECT_EQ(none.sites.size(), 3U);
}

TEST(TestErrors, AFitOfAnotherModelIsRefused) {
  const maxtrait::Study study = study25();
  const maxtrait::FitResult fit = maxtrait::fit(study, {{3}, {1, 2}});
  // The fit is of trait 3 given 1 and 2, the test asks for trait 2 given 1. The mismatch is told
  // from D, as the message says, and refused with status 2.
  const maxtrait::Error error = error_of([&] { maxtrait::test(study, {{2}, {1}}, fit); });
  EXPECT_EQ(error.status(), 2);
  EXPECT_EQ(error.line(),
            "the fit handed to the test is not of this study, model and options: its D differs");
}

}  // namespace
