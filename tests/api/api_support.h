#pragma once
// The studies and helpers of the tests of the public interface.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <maxtrait/maxtrait.h>

#include "support/folder_files.h"

namespace api_support {

namespace fs = std::filesystem;

inline const fs::path kCases = MAXTRAIT_CASES;

inline std::string data_file(const std::string& name) { return (kCases / name).string(); }

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

/// The numbers of a numbers-only file's lines, as written.
inline std::vector<std::vector<std::string>> tokens_of(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

inline std::string species_name(std::size_t i) { return "Species " + std::to_string(i + 1); }
inline const std::vector<std::string> kTraitNames = {"SLA", "height", "seed mass", "constant"};

/// The study of the dialogue case permutation-25 as tables with names in
/// `dir`: traits.csv (its three traits and a constant one), community.csv
/// (its abundances as written, to be made relative), community-edge.csv
/// (the same but its first site holds species 1 alone: its trait means
/// lie on the edge), strata.csv (three groups), and traits-wide.csv (the
/// traits of traits.csv and 29 more).
inline void write_tables(const fs::path& dir) {
  const fs::path source = kCases / "e2e/permutation-25";
  const auto traits = tokens_of(source / "traits.txt");
  const auto abundance = tokens_of(source / "abund.txt");
  const std::size_t S = traits.size();
  std::ofstream t(dir / "traits.csv");
  t << "species";
  for (const std::string& name : kTraitNames) t << ',' << name;
  t << '\n';
  for (std::size_t i = 0; i < S; ++i) {
    t << species_name(i);
    for (const std::string& value : traits[i]) t << ',' << value;
    t << ",2.5\n";
  }
  for (const bool edge : {false, true}) {
    std::ofstream c(dir / (edge ? "community-edge.csv" : "community.csv"));
    c << "site";
    for (std::size_t i = 0; i < S; ++i) c << ',' << species_name(i);
    for (std::size_t line = 0; line < abundance.size(); ++line) {
      if (line % S == 0) c << "\nplot " << abundance[line][0];
      c << ',' << (edge && line < S && line > 0 ? "0" : abundance[line][2]);
    }
    c << '\n';
  }
  // Beside them, 29 traits more: a trait database wider than a model.
  std::ofstream w(dir / "traits-wide.csv");
  w << "species";
  for (const std::string& name : kTraitNames) w << ',' << name;
  for (int k = 1; k <= 29; ++k) w << ",extra " << k;
  w << '\n';
  for (std::size_t i = 0; i < S; ++i) {
    w << species_name(i);
    for (const std::string& value : traits[i]) w << ',' << value;
    w << ",2.5";
    for (std::size_t k = 1; k <= 29; ++k) w << ',' << traits[i][k % 3] << k % 10;
    w << '\n';
  }
  std::ofstream g(dir / "strata.csv");
  g << "species,group\n";
  for (std::size_t i = 0; i < S; ++i) g << species_name(i) << ",g" << i % 3 << '\n';
}

/// The arrays of the tables write_tables writes, each number converted
/// from the same text.
inline maxtrait::StudyData arrays_of_tables() {
  const fs::path source = kCases / "e2e/permutation-25";
  const auto traits = tokens_of(source / "traits.txt");
  const auto abundance = tokens_of(source / "abund.txt");
  const std::size_t S = traits.size();
  maxtrait::StudyData data;
  data.traits = kTraitNames;
  for (std::size_t i = 0; i < S; ++i) data.species.push_back(species_name(i));
  for (std::size_t j = 0; j < kTraitNames.size(); ++j) {
    for (std::size_t i = 0; i < S; ++i) {
      data.trait_values.push_back(j < 3 ? std::strtod(traits[i][j].c_str(), nullptr) : 2.5);
    }
  }
  for (std::size_t line = 0; line < abundance.size(); ++line) {
    if (line % S == 0) data.sites.push_back("plot " + abundance[line][0]);
    data.abundance.push_back(std::strtod(abundance[line][2].c_str(), nullptr));
  }
  return data;
}

/// The error of a call, which must throw maxtrait::Error.
inline maxtrait::Error error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const maxtrait::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no maxtrait::Error";
  return {"", -1};
}

/// Records what a test hands over, and from which thread; cancels once
/// run `cancel_after` is done.
class Recorder final : public maxtrait::TestObserver {
 public:
  explicit Recorder(std::int32_t cancel_after) : cancel_after_(cancel_after) {}
  void run_done(std::int32_t run, std::int32_t of) override {
    note_thread();
    if (said_yes_) ++runs_after_yes;
    runs.push_back(run);
    total = of;
  }
  void position(const maxtrait::TestPosition& at) override {
    note_thread();
    positions.push_back(at);
  }
  bool cancelled() override {
    note_thread();
    said_yes_ = !runs.empty() && runs.back() >= cancel_after_;
    return said_yes_;
  }

  std::vector<std::int32_t> runs;
  std::vector<maxtrait::TestPosition> positions;
  std::int32_t total = 0;
  int runs_after_yes = 0;
  bool other_thread = false;

 private:
  void note_thread() { other_thread |= std::this_thread::get_id() != caller_; }
  std::thread::id caller_ = std::this_thread::get_id();
  std::int32_t cancel_after_;
  bool said_yes_ = false;
};

inline maxtrait::Study study25() {
  return maxtrait::Study::read(data_file("e2e/permutation-25/traits.txt"),
                               data_file("e2e/permutation-25/abund.txt"), false);
}

/// The study of permutation-25 fitted on 4 threads, trait 3 given 1 and 2.
struct Fitted25 {
  maxtrait::Study study = study25();
  maxtrait::Model model{{3}, {1, 2}};
  maxtrait::FitResult fit = maxtrait::fit(study, model, four_threads());

  static maxtrait::FitOptions four_threads() {
    maxtrait::FitOptions options;
    options.threads = 4;
    return options;
  }
};

}  // namespace api_support
