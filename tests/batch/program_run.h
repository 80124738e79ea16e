#pragma once
// Runs of the built program for the batch tests, and readings of what they
// leave.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "checkpoint/checkpoint.h"
#include "support/folder_files.h"

namespace batch_program {

namespace fs = std::filesystem;
using nlohmann::json;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the program in `dir` with `arguments` and standard input closed.
/// `program` runs in the program's place (a launcher, say), as itself.
inline Ran run_program(const fs::path& dir, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {},
                       const char* program = nullptr) {
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  pid_t child = fork();
  if (child == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    close(0);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(program != nullptr ? program : "maxtrait")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program != nullptr ? program : MAXTRAIT_EXE, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Ran ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return ran;
}

inline std::string hex(double v) {
  char text[40];
  std::snprintf(text, sizeof text, " %a", v);
  return text;
}

/// The record of expected/values.txt, made from summary.json.
inline std::string values_from_summary(const json& s) {
  std::ostringstream text;
  const auto record = [&text](const std::string& name, const std::vector<double>& values) {
    text << name;
    for (const double v : values) text << hex(v);
    text << '\n';
  };
  const json& test = s["test"];
  if (!test.is_null()) record("limits", test["limits"]);
  for (const json& q : s["quadrats"]) {
    record("multipliers " + std::to_string(q["position"].get<int>()), q["multipliers"]);
  }
  record("D", {s["D"]});
  record("mean_abs", s["mean_abs_multipliers"]);
  record("R2", {s["r2"]});
  if (!test.is_null()) {
    int run = 0;
    for (const json& statistic : test["statistics"]) {
      record("run " + std::to_string(++run), {statistic});
    }
    record("null_probability", {test["null_probability"]});
  }
  return text.str();
}

/// Starts the program in `dir`, standard error into a pipe; returns its
/// process and the pipe's reading end.
/// `environment` adds settings ("NAME=value") to the program's.
/// `program` runs in the program's place (a launcher, say), as itself.
inline std::pair<pid_t, int> start_program(const fs::path& dir,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment = {},
                                           const char* program = nullptr) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {-1, -1};
  pid_t child = fork();
  if (child == 0) {
    const int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0 || dup2(pipe_ends[1], 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    close(pipe_ends[0]);
    close(0);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(program != nullptr ? program : "maxtrait")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program != nullptr ? program : MAXTRAIT_EXE, argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  return {child, pipe_ends[0]};
}

/// How a program started by start_program ended: its exit status (-1 when
/// a signal ended it) and all it wrote to standard error.
struct Ended {
  int status = -1;
  std::string err;
};

/// Sends `signal` to the program `child` (0: none), reads its standard
/// error `err` to the end and waits for it.
inline Ended end_program(pid_t child, int err, int signal) {
  if (signal != 0) kill(child, signal);
  Ended ended;
  char buffer[512];
  for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;) {
    ended.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

/// Reads `fd` until `text` has come (true) or the pipe ends (false).
inline bool read_until(int fd, std::string& seen, std::string_view text) {
  char buffer[512];
  while (seen.find(text) == std::string::npos) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

/// The runs of the checkpoint `file`; -1 while there is none.
inline std::int32_t runs_kept(const fs::path& file) {
  try {
    return checkpoint::parse_checkpoint(slurp(file)).position.runs_done;
  } catch (const checkpoint::UnusableCheckpoint&) {
    return -1;
  }
}

/// Waits until the checkpoint `file` keeps `runs` runs at least; false if
/// the program `child` ends first.
inline bool wait_for_runs(pid_t child, const fs::path& file, std::int32_t runs) {
  while (runs_kept(file) < runs) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// A report with every line that states one of `fields` replaced by a
/// mark: the parts of two runs' reports that record each run itself.
inline std::string masked_report(const std::string& text,
                                 std::initializer_list<const char*> fields) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    bool stated = false;
    for (const char* field : fields) stated = stated || line.find(field) != std::string::npos;
    kept += stated ? std::string("(masked)") : line;
    kept += '\n';
  }
  return kept;
}

/// Two runs' output folders hold the same files with the same bytes, but
/// for what records each run itself: the keys `summary_keys` of
/// summary.json and the lines of report.html that state `report_fields`.
inline void expect_same_outputs(const fs::path& one, const fs::path& other,
                                std::initializer_list<const char*> summary_keys,
                                std::initializer_list<const char*> report_fields) {
  ASSERT_EQ(names_in(one), names_in(other));
  for (const std::string& name : names_in(one)) {
    const std::string a = slurp(one / name);
    const std::string b = slurp(other / name);
    if (name == "summary.json") {
      json x = json::parse(a);
      json y = json::parse(b);
      for (json* s : {&x, &y}) {
        for (const char* key : summary_keys) s->erase(key);
      }
      EXPECT_EQ(x, y);
    } else if (name == "report.html") {
      EXPECT_EQ(masked_report(a, report_fields), masked_report(b, report_fields));
    } else {
      EXPECT_EQ(a, b) << name;
    }
  }
}

/// The rows of a CSV file without quotes (the files compared here have none).
inline std::vector<std::vector<std::string>> csv_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace batch_program
