#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

/// The bytes of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The names of the entries of a folder.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

/// The entries of a case's expected/ folder that are not files a run
/// leaves: the console transcript, the exit status, and the bits of the
/// values behind the printed digits (seen in process by the thread tests).
inline const std::set<std::string> kNotLeftByTheRun = {"console.txt", "status", "values.txt"};

/// Checks that `run_folder` holds exactly the files of `expected` other than
/// those above, each with the bytes of its expected copy; every failure
/// names the file.
inline void expect_files_match(const std::filesystem::path& expected,
                               const std::filesystem::path& run_folder) {
  std::set<std::string> wanted = names_in(expected);
  for (const std::string& name : kNotLeftByTheRun) wanted.erase(name);
  EXPECT_EQ(wanted, names_in(run_folder)) << "the files left by the run";
  for (const std::string& name : wanted) {
    // A missing file is reported by the names above.
    if (std::filesystem::exists(run_folder / name)) {
      EXPECT_EQ(slurp(expected / name), slurp(run_folder / name)) << "the bytes of " << name;
    }
  }
}
