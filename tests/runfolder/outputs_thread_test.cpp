// The output files of a fit whose rows are made on the engine's threads,
// beside the fits: the same bytes as rows made one quadrat after another.
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/run_observer.h"
#include "api/engine.h"
#include "batch/diagnostics.h"
#include "maxtrait/maxtrait.h"
#include "runfolder/names.h"
#include "runfolder/writer.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

/// A study of 40 species in 30 sites with 4 traits, drawn from a seed.
maxtrait::Study drawn_study() {
  std::mt19937 draw(20270103);
  std::uniform_real_distribution<double> value(0.5, 9.5);
  maxtrait::StudyData data;
  const auto named = [](std::string stem, int k) { return stem.append(std::to_string(k)); };
  for (int i = 0; i < 40; ++i) data.species.push_back(named("sp", i));
  for (int j = 0; j < 4; ++j) data.traits.push_back(named("t", j));
  for (int q = 0; q < 30; ++q) data.sites.push_back(named("site", q));
  for (std::size_t k = 0; k < 40 * 4; ++k) data.trait_values.push_back(value(draw));
  for (std::size_t k = 0; k < 30 * 40; ++k) {
    data.abundance.push_back(draw() % 3 == 0 ? 0.0 : value(draw));
  }
  return maxtrait::Study::from_data(data);
}

/// Hands the observed fit's values to the outputs without asking them to
/// make their rows beforehand.
class OneQuadratAtATime final : public analysis::RunObserver {
 public:
  explicit OneQuadratAtATime(analysis::RunObserver& outputs) : outputs_(outputs) {}
  void observed_fit_started(const analysis::FitPlan& plan) override {
    outputs_.observed_fit_started(plan);
  }
  void quadrat_fitted(const analysis::QuadratResult& quadrat) override {
    outputs_.quadrat_fitted(quadrat);
  }
  void observed_fit_done(const analysis::ObservedSummary& summary) override {
    outputs_.observed_fit_done(summary);
  }
  void goodness_of_fit(float r2) override { outputs_.goodness_of_fit(r2); }

 private:
  analysis::RunObserver& outputs_;
};

/// The files that a fit of `study` on `threads` threads leaves in `dir`.
void write_fit(const maxtrait::Study& study, const fs::path& dir, std::int32_t threads,
               bool prepared) {
  fs::create_directories(dir);
  runfolder::RunPlan plan;
  plan.exact = true;
  plan.options = [](runfolder::JsonValues&) { return runfolder::Json::object(); };
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, false);
  runfolder::Outputs outputs(dir, plan, diagnostics,
                             {study.traits(), study.species(), study.sites()});
  OneQuadratAtATime unprepared(outputs);
  maxtrait::FitOptions options;
  options.solver = maxtrait::SolverKind::exact;
  options.threads = threads;
  api::fit(study, {{"t2", "t3"}, {"t0"}}, options,
           prepared ? static_cast<analysis::RunObserver*>(&outputs) : &unprepared);
  outputs.finish({"1", "c", "AVX2", threads, {}, {}});
}

TEST(OutputsOnThreads, RowsMadeBesideTheFitsAreThoseMadeInTurn) {
  const maxtrait::Study study = drawn_study();
  const TempFolder folder("outputs-threads");
  write_fit(study, folder / "in-turn", 1, false);
  write_fit(study, folder / "beside", 4, true);
  for (const char* name :
       {runfolder::kMultipliersFile, runfolder::kFittedFile, runfolder::kDiagnosticsFile}) {
    const std::string bytes = slurp(folder / "in-turn" / name);
    EXPECT_GT(bytes.size(), 100U) << name;
    EXPECT_EQ(slurp(folder / "beside" / name), bytes) << name;
  }
}

}  // namespace
