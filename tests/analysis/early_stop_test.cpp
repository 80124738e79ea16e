// The permutation test with its stopping rule, on small studies built in
// process: it ends at the first run whose exact interval, computed here
// again with Boost.Math, lies wholly on one side of alpha; it ends at the
// same run with the same values on any number of threads; and where no
// look decides it runs to N with every value of the test without the rule.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/math/distributions/beta.hpp>

#include "analysis/in_order.h"
#include "analysis/observed_fit.h"
#include "analysis/permutation_runs.h"
#include "analysis/run_observer.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_sets.h"
#include "numeric/random.h"

namespace {

/// One significance trait over S states in Q quadrats with a uniform prior.
class Study {
 public:
  /// `abundance(q, i)`: the unnormalised abundance of state i in quadrat q.
  template <class Abundance>
  Study(std::int32_t states, std::int32_t quadrats, Abundance abundance)
      : S_(states), Q_(quadrats) {
    sets_.n_sig = 1;
    sets_.sig_traits[0] = 1;
    for (std::int32_t i = 0; i < S_; ++i) tables_.sig.push_back(0.25F * static_cast<float>(i));
    for (std::int32_t q = 0; q < Q_; ++q) {
      double total = 0.0;
      for (std::int32_t i = 0; i < S_; ++i) total += abundance(q, i);
      for (std::int32_t i = 0; i < S_; ++i) {
        table_.quadrat.push_back(static_cast<float>(q + 1));
        table_.state.push_back(static_cast<float>(i + 1));
        table_.abundance.push_back(static_cast<float>(abundance(q, i) / total));
        table_.prior.push_back(1.0 / S_);
      }
    }
  }

  analysis::FitInput input(std::int32_t threads) const {
    return {S_, Q_, 1e-6F, cap::kIterationCap, threads, sets_, tables_, table_};
  }

 private:
  std::int32_t S_;
  std::int32_t Q_;
  input::TraitSets sets_;
  input::SetTables tables_;
  input::AbundanceTable table_;
};

/// Abundance rising steeply with the trait: the observed D is far above
/// what nearly every permutation gives.
Study tail_study() {
  return Study(8, 2, [](std::int32_t q, std::int32_t i) { return std::exp(0.6 * i + 0.1 * q); });
}

/// Abundance with no bearing on the trait: about half the runs exceed D.
Study middle_study() {
  return Study(8, 2, [](std::int32_t q, std::int32_t i) {
    static const double kDraw[2][8] = {{0.31, 0.12, 0.55, 0.08, 0.27, 0.61, 0.19, 0.44},
                                       {0.22, 0.47, 0.09, 0.36, 0.58, 0.14, 0.33, 0.25}};
    return kDraw[q][i];
  });
}

/// Every value the test hands over, as text with each number's bits (%a),
/// and the statistics of the runs.
class TestRecord : public analysis::RunObserver {
 public:
  std::string text;
  std::vector<float> statistics;
  std::int32_t last_fit_run = 0;
  std::vector<analysis::TestPosition> positions;
  /// Where `text` stands once each run is handed over.
  std::vector<std::size_t> run_ends;

  void test_started(std::int32_t runs) override { line("started", {static_cast<double>(runs)}); }
  void permuted_fit(std::int32_t run, std::int32_t position,
                    const analysis::FitSummary& fit) override {
    last_fit_run = run;
    line("fit", {static_cast<double>(run), static_cast<double>(position),
                 static_cast<double>(fit.passes), fit.constraint_error});
  }
  void run_done(std::int32_t run, float statistic) override {
    EXPECT_EQ(run, first_run() + static_cast<std::int32_t>(statistics.size()));
    statistics.push_back(statistic);
    line("run", {static_cast<double>(run), statistic});
    run_ends.push_back(text.size());
  }
  void test_position(const analysis::TestPosition& p) override {
    if (!positions.empty()) {
      EXPECT_EQ(p.runs_done, first_run() - 1 + static_cast<std::int32_t>(statistics.size()));
    }
    positions.push_back(p);
  }
  /// The first run handed over: after those of the position it starts from.
  std::int32_t first_run() const { return positions.empty() ? 1 : positions[0].runs_done + 1; }
  void test_done(const analysis::TestSummary& s) override {
    ++test_done_calls;
    line("done", {static_cast<double>(s.runs), s.exceedances, s.null_probability,
                  static_cast<double>(s.runs_done), s.stopped_early ? 1.0 : 0.0,
                  s.interval ? s.interval->lower : -1.0, s.interval ? s.interval->upper : -1.0});
  }
  int test_done_calls = 0;

 private:
  void line(const char* name, std::initializer_list<double> values) {
    text += name;
    for (double v : values) {
      char hex[40];
      std::snprintf(hex, sizeof hex, " %a", v);
      text += hex;
    }
    text += '\n';
  }
};

/// One permutation test of `study` with its observed fit.
struct TestRun {
  float D = 0.0F;
  analysis::TestSummary summary;
  TestRecord record;
};

/// With `from`, the test goes on from there, its stream having drawn other
/// numbers before.
TestRun run_test(const Study& study, std::int32_t threads, std::int32_t runs,
                 std::optional<analysis::EarlyStop> stop, std::int32_t seed = -7,
                 const analysis::TestPosition* from = nullptr) {
  const analysis::FitInput in = study.input(threads);
  const analysis::Model model = analysis::build_model(in);
  analysis::RunObserver quiet;
  const analysis::ObservedFit observed = analysis::observed_fit(in, model, quiet);
  numeric::RandomStream stream;
  std::int32_t other = -99;
  if (from != nullptr) stream.rancomb(other);
  TestRun run;
  run.D = observed.D;
  run.summary =
      analysis::permutation_test(in, model, observed, runs, seed, stream, run.record, stop, from);
  return run;
}

/// The interval after r runs with x above D, from Boost's beta quantiles.
numeric::ProportionInterval boost_interval(std::int64_t x, std::int64_t r) {
  using boost::math::beta_distribution;
  const auto hits = static_cast<double>(x);
  const auto runs = static_cast<double>(r);
  const double half = 0.01 / (runs * (runs + 1.0)) / 2.0;
  numeric::ProportionInterval interval;
  if (x > 0) interval.lower = quantile(beta_distribution<>(hits, runs - hits + 1.0), half);
  if (x < r) {
    interval.upper = quantile(complement(beta_distribution<>(hits + 1.0, runs - hits), half));
  }
  return interval;
}

/// The run at which the rule ought to stop given the run statistics (N when
/// no look decides), and the interval there, from Boost's quantiles.
struct Expected {
  std::int32_t runs_done = 0;
  std::int64_t at_least = 0;  ///< runs of D or above
  numeric::ProportionInterval interval;
};

Expected expected_stop(const std::vector<float>& statistics, float D, double alpha) {
  Expected e;
  for (std::int32_t r = 1; r <= static_cast<std::int32_t>(statistics.size()); ++r) {
    if (statistics[static_cast<std::size_t>(r - 1)] >= D) ++e.at_least;
    e.interval = boost_interval(e.at_least, r);
    e.runs_done = r;
    if (e.interval.lower > alpha || e.interval.upper < alpha) break;
  }
  return e;
}

void expect_interval_near(const numeric::ProportionInterval& got,
                          const numeric::ProportionInterval& want) {
  EXPECT_NEAR(got.lower, want.lower, 1e-13 * want.lower);
  EXPECT_NEAR(got.upper, want.upper, 1e-13 * want.upper);
}

// Far in the tail no run exceeds D, and the interval's upper end first
// falls below 0.05 after some hundreds of runs (331 at the least with no
// exceedance); near the middle the lower end rises above 0.05 at run 3
// (every run above D) or above 0.2 within some tens. Each stop is the first
// run at which the interval from Boost decides, with that interval, the
// count and the null probability over the runs done; no later run reaches
// the observer, and the runs done are those of the test without the rule.
TEST(EarlyStop, EndsWhereTheIntervalFromBoostFirstDecides) {
  struct Case {
    const char* name;
    Study study;
    double alpha;
    bool above;           ///< the interval ends above alpha
    std::int32_t fewest;  ///< runs done at the least
    std::int32_t most;    ///< and at the most
  };
  const Case cases[] = {{"tail", tail_study(), 0.05, false, 300, 400},
                        {"middle", middle_study(), 0.05, true, 3, 3},
                        {"middle", middle_study(), 0.2, true, 10, 60}};
  constexpr std::int32_t kRuns = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", alpha " + std::to_string(c.alpha));
    const TestRun run = run_test(c.study, 2, kRuns, analysis::EarlyStop{c.alpha});
    const analysis::TestSummary& s = run.summary;
    const Expected e = expected_stop(run.record.statistics, run.D, c.alpha);

    EXPECT_TRUE(s.stopped_early);
    EXPECT_GE(s.runs_done, c.fewest);
    EXPECT_LE(s.runs_done, c.most);
    EXPECT_EQ(s.runs, kRuns);
    EXPECT_EQ(s.runs_done, e.runs_done);
    EXPECT_EQ(run.record.statistics.size(), static_cast<std::size_t>(s.runs_done));
    EXPECT_EQ(run.record.last_fit_run, s.runs_done);
    EXPECT_EQ(run.record.test_done_calls, 1);
    EXPECT_EQ(s.at_least, e.at_least);
    EXPECT_EQ(s.p_value, static_cast<double>(e.at_least + 1) / (s.runs_done + 1.0));
    ASSERT_TRUE(s.interval.has_value());
    expect_interval_near(*s.interval, e.interval);
    if (c.above) {
      EXPECT_GT(s.interval->lower, c.alpha);
    } else {
      EXPECT_LT(s.interval->upper, c.alpha);
    }
    // Not so narrowly that the two computations could take it differently.
    EXPECT_GT(std::fabs((c.above ? e.interval.lower : e.interval.upper) - c.alpha), 1e-9);
    // The same interval from the program's own routine at that look.
    expect_interval_near(analysis::early_stop_interval(e.at_least, s.runs_done), e.interval);

    const TestRun plain = run_test(c.study, 2, s.runs_done + 3, std::nullopt);
    ASSERT_GE(plain.record.statistics.size(), run.record.statistics.size());
    for (std::size_t r = 0; r < run.record.statistics.size(); ++r) {
      ASSERT_EQ(run.record.statistics[r], plain.record.statistics[r]) << "run " << r + 1;
    }
  }
}

// With many items in flight past the stop on several threads, the test
// ends at the same run with the same values, bit for bit.
TEST(EarlyStopRuns, SameOutputOnAnyThreadCount) {
  struct Case {
    Study study;
    double alpha;
  };
  const Case cases[] = {{tail_study(), 0.05}, {middle_study(), 0.05}, {middle_study(), 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    const TestRun one = run_test(c.study, 1, 1000, analysis::EarlyStop{c.alpha});
    ASSERT_TRUE(one.summary.stopped_early);
    for (const std::int32_t threads : {2, analysis::machine_threads()}) {
      SCOPED_TRACE(threads);
      const TestRun many = run_test(c.study, threads, 1000, analysis::EarlyStop{c.alpha});
      EXPECT_EQ(many.summary.runs_done, one.summary.runs_done);
      EXPECT_EQ(many.record.text, one.record.text);
    }
  }
}

// A test whose N is the run at which the rule decides makes all its runs:
// it has not stopped early, though the last look's interval decides, and
// its runs and counts are those of the test that did stop there.
TEST(EarlyStop, ADecisionAtTheLastRunIsNoEarlyStop) {
  struct Case {
    const char* name;
    Study study;
    double alpha;
  };
  const Case cases[] = {{"tail", tail_study(), 0.05}, {"middle", middle_study(), 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestRun stopped = run_test(c.study, 2, 2000, analysis::EarlyStop{c.alpha});
    ASSERT_TRUE(stopped.summary.stopped_early);
    const std::int32_t last = stopped.summary.runs_done;
    const TestRun run = run_test(c.study, 2, last, analysis::EarlyStop{c.alpha});
    const analysis::TestSummary& s = run.summary;
    EXPECT_FALSE(s.stopped_early);
    EXPECT_EQ(s.runs, last);
    EXPECT_EQ(s.runs_done, last);
    ASSERT_TRUE(s.interval.has_value());
    EXPECT_TRUE(analysis::early_stop_decides(*s.interval, c.alpha));
    EXPECT_EQ(run.record.statistics, stopped.record.statistics);
    EXPECT_EQ(s.at_least, stopped.summary.at_least);
    EXPECT_EQ(s.p_value, stopped.summary.p_value);
  }
}

// Near the middle with alpha 0.5 no look in 40 runs decides: the test goes
// to run N, the interval is the last look's, and every value handed over
// is that of the test without the rule, whose summary reports N runs done
// and no interval.
TEST(EarlyStop, RunsToTheLastRunWhenNoLookDecides) {
  constexpr std::int32_t kRuns = 40;
  const TestRun ruled = run_test(middle_study(), 2, kRuns, analysis::EarlyStop{0.5});
  const TestRun plain = run_test(middle_study(), 2, kRuns, std::nullopt);
  const analysis::TestSummary& s = ruled.summary;
  EXPECT_FALSE(s.stopped_early);
  EXPECT_EQ(s.runs_done, kRuns);
  const Expected e = expected_stop(ruled.record.statistics, ruled.D, 0.5);
  EXPECT_EQ(e.runs_done, kRuns);
  ASSERT_TRUE(s.interval.has_value());
  expect_interval_near(*s.interval, e.interval);
  EXPECT_FALSE(analysis::early_stop_decides(*s.interval, 0.5));

  EXPECT_EQ(plain.summary.runs_done, kRuns);
  EXPECT_FALSE(plain.summary.stopped_early);
  EXPECT_FALSE(plain.summary.interval.has_value());
  EXPECT_EQ(ruled.record.statistics, plain.record.statistics);
  EXPECT_EQ(s.exceedances, plain.summary.exceedances);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.null_probability),
            std::bit_cast<std::uint32_t>(plain.summary.null_probability));
  const std::string& text = plain.record.text;
  EXPECT_EQ(ruled.record.text.substr(0, ruled.record.text.rfind("done")),
            text.substr(0, text.rfind("done")));
}

// A test taken up from the position it handed over after any run, on
// another number of threads, hands over every later value of the whole
// test bit for bit (its start aside) and no earlier one, with the rule and
// without; from the position where the rule ended it, it ends at once with
// the same summary.
TEST(TestResume, GoesOnFromAnyPositionAsTheWholeTest) {
  struct Case {
    const char* name;
    Study study;
    std::optional<analysis::EarlyStop> stop;
    std::int32_t runs;
  };
  const Case cases[] = {{"no rule", middle_study(), std::nullopt, 30},
                        {"rule that ends it", middle_study(), analysis::EarlyStop{0.2}, 2000},
                        {"rule that never decides", middle_study(), analysis::EarlyStop{0.5}, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several threads draw ahead of the commits.
    const TestRun whole = run_test(c.study, 4, c.runs, c.stop);
    const TestRecord& w = whole.record;
    const auto done = static_cast<std::size_t>(whole.summary.runs_done);
    ASSERT_EQ(w.positions.size(), done + 1);
    const std::size_t started = w.text.find('\n') + 1;
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, done / 2, done - 1, done}) {
      SCOPED_TRACE(k);
      const TestRun resumed =
          run_test(c.study, k % 2 == 0 ? 1 : 3, c.runs, c.stop, -7, &w.positions[k]);
      const std::size_t from = k == 0 ? started : w.run_ends[k - 1];
      const std::string& r = resumed.record.text;
      EXPECT_EQ(r.substr(r.find('\n') + 1), w.text.substr(from));
      EXPECT_EQ(resumed.record.positions.front().runs_done, static_cast<std::int32_t>(k));
      EXPECT_EQ(resumed.summary.runs_done, whole.summary.runs_done);
      EXPECT_EQ(resumed.summary.stopped_early, whole.summary.stopped_early);
      EXPECT_EQ(resumed.summary.exceedances, whole.summary.exceedances);
    }
  }
}

}  // namespace
