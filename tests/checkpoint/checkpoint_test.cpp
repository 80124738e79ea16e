// Checkpoints of a permutation test: the file keeps every value the test
// goes on from bit for bit and shows any cut or change; a test killed at
// random moments and resumed again and again ends with the outputs of a
// test never stopped; SIGTERM keeps the test's state; and a checkpoint that
// cannot be taken up is refused before anything is written.
#include "checkpoint/checkpoint.h"

#include "runfolder/digest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/command_line.h"
#include "batch/program_run.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"
#include "textio/number_text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace batch_program;

/// A checkpoint with a value in every field, a NaN among them.
checkpoint::Checkpoint sample_checkpoint() {
  checkpoint::Checkpoint c;
  c.version = "1.1.0";
  c.commit = "0123abcd";
  c.command = {"maxtrait", "test", "--runs", "5"};
  c.options = {{"runs", "5"}, {"tolerance", "1e-08"}, {"test", "[3]"}, {"prior", "null"}};
  c.inputs = {{"traits", "traits.txt", std::string(64, 'a'), {}},
              {"abundance", "a b\xc3\xa9.txt", std::string(64, 'b'), {}}};
  c.D = std::nextafter(0.3F, 1.0F);
  c.position.runs_done = 3;
  c.position.exceedances = 1.0F;
  c.position.exceed_count = 1;
  c.position.at_least_count = 1;
  numeric::RandomStream stream;
  std::int32_t seed = -17;
  for (int i = 0; i < 50; ++i) stream.rancomb(seed);
  c.position.seed = seed;
  c.position.stream = stream.state();
  // One above D, which no NaN is.
  c.statistics = {0.5F, std::nanf(""), -std::numeric_limits<float>::infinity()};
  c.permuted_fits = {12, 2, 1, 0x1.23456789abcdep-9, 2, 4, "full", {8, 2, 1, 1}, 1, 3};
  return c;
}

void expect_same(const checkpoint::Checkpoint& a, const checkpoint::Checkpoint& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.commit, b.commit);
  EXPECT_EQ(a.command, b.command);
  EXPECT_EQ(a.options, b.options);
  ASSERT_EQ(a.inputs.size(), b.inputs.size());
  for (std::size_t i = 0; i < a.inputs.size(); ++i) {
    EXPECT_EQ(a.inputs[i].role, b.inputs[i].role);
    EXPECT_EQ(a.inputs[i].path, b.inputs[i].path);
    EXPECT_EQ(a.inputs[i].sha256, b.inputs[i].sha256);
  }
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.D), std::bit_cast<std::uint32_t>(b.D));
  EXPECT_EQ(a.position.runs_done, b.position.runs_done);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.position.exceedances),
            std::bit_cast<std::uint32_t>(b.position.exceedances));
  EXPECT_EQ(a.position.exceed_count, b.position.exceed_count);
  EXPECT_EQ(a.position.at_least_count, b.position.at_least_count);
  EXPECT_EQ(a.position.seed, b.position.seed);
  EXPECT_EQ(a.position.stream, b.position.stream);
  ASSERT_EQ(a.statistics.size(), b.statistics.size());
  for (std::size_t i = 0; i < a.statistics.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.statistics[i]),
              std::bit_cast<std::uint32_t>(b.statistics[i]));
  }
  EXPECT_EQ(a.permuted_fits.count, b.permuted_fits.count);
  EXPECT_EQ(a.permuted_fits.missed, b.permuted_fits.missed);
  EXPECT_EQ(a.permuted_fits.capped, b.permuted_fits.capped);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.permuted_fits.worst),
            std::bit_cast<std::uint64_t>(b.permuted_fits.worst));
  EXPECT_EQ(a.permuted_fits.run, b.permuted_fits.run);
  EXPECT_EQ(a.permuted_fits.position, b.permuted_fits.position);
  EXPECT_STREQ(a.permuted_fits.which, b.permuted_fits.which);
  EXPECT_EQ(a.permuted_fits.statuses, b.permuted_fits.statuses);
  EXPECT_EQ(a.permuted_fits.boundary_run, b.permuted_fits.boundary_run);
  EXPECT_EQ(a.permuted_fits.boundary_position, b.permuted_fits.boundary_position);
}

std::string reason_of(const std::string& text) {
  try {
    checkpoint::parse_checkpoint(text);
  } catch (const checkpoint::UnusableCheckpoint& unusable) {
    return unusable.reason;
  }
  return "";
}

/// The text of a checkpoint whose JSON is `edit`ed, with a digest line
/// that matches: what the digest alone cannot catch.
std::string edited(const std::string& text, void (*edit)(json&)) {
  json j = json::parse(text.substr(0, text.rfind("sha256 ")));
  edit(j);
  std::string body = j.dump() + "\n";
  return body + "sha256 " + *runfolder::sha256_of_bytes(body) + "\n";
}

TEST(CheckpointFile, KeepsEveryValueBitForBit) {
  const checkpoint::Checkpoint c = sample_checkpoint();
  const std::string text = checkpoint::checkpoint_text(c);
  expect_same(checkpoint::parse_checkpoint(text), c);
  // Written again, the same bytes.
  EXPECT_EQ(checkpoint::checkpoint_text(checkpoint::parse_checkpoint(text)), text);
}

TEST(CheckpointFile, ACutOrAChangedByteIsNeverTakenUp) {
  const std::string text = checkpoint::checkpoint_text(sample_checkpoint());
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_NE(reason_of(text.substr(0, cut)), "") << "cut at " << cut;
  }
  EXPECT_EQ(reason_of(text.substr(0, text.size() / 2)),
            "it is cut short: its last line is not the SHA-256 of its contents");
  for (std::size_t at = 0; at < text.size(); at += 7) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    EXPECT_NE(reason_of(changed), "") << "byte " << at;
  }
  std::string flipped = text;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  EXPECT_EQ(reason_of(flipped),
            "its contents do not match their SHA-256: the file has been changed or damaged");
}

TEST(CheckpointFile, RefusesContentsNoRunWrites) {
  const std::string text = checkpoint::checkpoint_text(sample_checkpoint());
  struct Case {
    const char* name;
    void (*edit)(json&);
    const char* reason;
  };
  const Case cases[] = {
      {"another format", [](json& j) { j["format"] = "something else"; }, "it is not one"},
      {"another layout", [](json& j) { j["schema"] = 1; },
       "its layout 1 is not the one this program reads"},
      {"no statistics", [](json& j) { j.erase("statistics_bits"); },
       "it has no \"statistics_bits\""},
      {"a statistic as text", [](json& j) { j["statistics_bits"][0] = "x"; },
       "its \"statistics_bits\" is not what a checkpoint holds"},
      {"a count as a fraction", [](json& j) { j["runs_done"] = 3.5; },
       "its \"runs_done\" is not what a checkpoint holds"},
      {"a count beyond its kind", [](json& j) { j["runs_done"] = std::int64_t{1} << 40; },
       "its \"runs_done\" is not what a checkpoint holds"},
      {"a float far beyond a count", [](json& j) { j["random"]["seed"] = 1e30; },
       "its \"seed\" is not what a checkpoint holds"},
      {"a negative bit pattern", [](json& j) { j["statistics_bits"][1] = -1; },
       "its \"statistics_bits\" is not what a checkpoint holds"},
      {"runs and statistics disagree", [](json& j) { j["runs_done"] = 4; },
       "its counts of runs do not agree with each other"},
      {"more exceedances than runs", [](json& j) { j["exceed_count"] = 9; },
       "its counts of runs do not agree with each other"},
      {"more runs of D or above than runs", [](json& j) { j["at_least_count"] = 4; },
       "its counts of runs do not agree with each other"},
      {"fewer runs of D or above than exceedances", [](json& j) { j["at_least_count"] = 0; },
       "its counts of runs do not agree with each other"},
      {"an exceedance count the statistics do not give",
       [](json& j) {
         j["exceed_count"] = 0;
         j["exceedances_bits"] = std::bit_cast<std::uint32_t>(0.0F);
       },
       "its counts of runs do not agree with its statistics and D"},
      {"a count of runs of D or above the statistics do not give",
       [](json& j) { j["at_least_count"] = 2; },
       "its counts of runs do not agree with its statistics and D"},
      {"an exceedance sum that is not the count",
       [](json& j) { j["exceedances_bits"] = std::bit_cast<std::uint32_t>(2.0F); },
       "its counts of runs do not agree with its statistics and D"},
      {"a D above every statistic",
       [](json& j) { j["D_bits"] = std::bit_cast<std::uint32_t>(0.75F); },
       "its counts of runs do not agree with its statistics and D"},
      {"a tally of fits no count of runs gives",
       [](json& j) {
         j["permuted_fits"]["count"] = 13;
         j["permuted_fits"]["statuses"][0] = 9;
       },
       "its tally of the runs' fits does not agree with its counts"},
      {"the worst fit in a run not done", [](json& j) { j["permuted_fits"]["run"] = 4; },
       "its tally of the runs' fits does not agree with its counts"},
      {"a boundary fit counted but not placed",
       [](json& j) { j["permuted_fits"]["boundary_position"] = 0; },
       "its tally of the runs' fits does not agree with its counts"},
      {"a short table", [](json& j) { j["random"]["table"].erase(0); },
       "its random stream has no whole table"},
      {"a stream out of range", [](json& j) { j["random"]["shuffle_out"] = -3; },
       "its random stream is not one the generators can reach"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reason_of(edited(text, c.edit)), c.reason) << c.name;
  }
}

TEST(CheckpointMatch, OnlyTheThreadsAndOverwriteMayDiffer) {
  const checkpoint::Checkpoint saved = sample_checkpoint();
  checkpoint::Checkpoint current = saved;
  current.options.emplace_back("threads", "4");
  current.options.emplace_back("overwrite", "true");
  EXPECT_EQ(checkpoint::resume_mismatch(saved, current, "c.ckpt"), std::nullopt);

  struct Case {
    const char* name;
    void (*change)(checkpoint::Checkpoint&);
    const char* line;
  };
  const Case cases[] = {
      {"runs",
       [](checkpoint::Checkpoint& c) {
         c.options[0] = {"runs", std::string(1, '6')};
       },
       "--runs is 6 on this command line but 5 in the checkpoint c.ckpt; resume with the command "
       "line that made it"},
      {"an option only here", [](checkpoint::Checkpoint& c) { c.options.emplace_back("seed", "-3"); },
       "--seed is -3 on this command line but absent in the checkpoint c.ckpt; resume with the "
       "command line that made it"},
      {"an option only there", [](checkpoint::Checkpoint& c) { c.options.pop_back(); },
       "--prior is set in the checkpoint c.ckpt only"},
      {"version", [](checkpoint::Checkpoint& c) { c.version = "1.2.0"; },
       "the checkpoint c.ckpt was made by maxtrait 1.1.0 (commit 0123abcd), and this is maxtrait "
       "1.2.0 (commit 0123abcd); resume it with the program that made it"},
      {"commit", [](checkpoint::Checkpoint& c) { c.commit = "fedc"; },
       "the checkpoint c.ckpt was made by maxtrait 1.1.0 (commit 0123abcd), and this is maxtrait "
       "1.1.0 (commit fedc); resume it with the program that made it"},
      {"input", [](checkpoint::Checkpoint& c) { c.inputs[1].sha256 = std::string(64, 'c'); },
       "the abundance file a b\xc3\xa9.txt has changed since the checkpoint was made (its "
       "SHA-256 is cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc, "
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb in the checkpoint "
       "c.ckpt)"},
  };
  for (const Case& c : cases) {
    checkpoint::Checkpoint changed = saved;
    c.change(changed);
    EXPECT_EQ(checkpoint::resume_mismatch(saved, changed, "c.ckpt"), std::optional<std::string>(c.line))
        << c.name;
  }
}

/// The outputs of two runs of one test are the same bytes, but for the
/// fields that record each run itself: when it started and took, its
/// command line and threads, in summary.json and the report.
void expect_same_outputs(const fs::path& uninterrupted, const fs::path& resumed) {
  batch_program::expect_same_outputs(
      uninterrupted, resumed, {"command", "threads", "started", "elapsed_seconds"},
      {"started", "<dt>threads</dt>", "<dt>elapsed</dt>", "<dt>command</dt>"});
}

/// A test of e2e/permutation-25's data in a folder, run under its own
/// name, with its checkpoint in ck/test.ckpt.
class CheckpointRun : public testing::Test {
 protected:
  CheckpointRun() {
    const fs::path source = fs::path(MAXTRAIT_CASES) / "permutation-25";
    for (const fs::path& dir : {work.path(), reference.path()}) {
      for (const char* name : {"traits.txt", "abund.txt"}) fs::copy(source / name, dir / name);
    }
  }
  static std::vector<std::string> test_line(std::vector<std::string> extra,
                                            const char* checkpoint = "ck/test.ckpt") {
    std::vector<std::string> line{"test", "--traits",     "traits.txt", "--trait-count",
                                  "3",    "--abundance",  "abund.txt",  "--test",
                                  "3",    "--given",      "1,2",        "--tolerance",
                                  "1e-6", "--progress",   "never",      "--out",
                                  "out",  "--checkpoint", checkpoint,   "--checkpoint-every",
                                  "0.01"};
    line.insert(line.end(), extra.begin(), extra.end());
    return line;
  }
  /// Resumes `line` in the work folder: it ends with the outputs of
  /// `whole`, the test of `line` never stopped, in the reference folder.
  void expect_resumed_as(const std::vector<std::string>& line, const Ran& whole) {
    std::vector<std::string> resume = line;
    resume.emplace_back("--resume");
    const Ran resumed = run_program(work.path(), resume);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    expect_same_outputs(reference / "out", work / "out");
  }
  TempFolder work{"checkpoint"};
  TempFolder reference{"checkpoint-reference"};
};

struct KilledRuns {
  int status = -1;
  int kills = 0;
  int resumes = 0;
};

/// Starts `line` in `dir` again and again, each time with --resume once a
/// checkpoint exists (from scratch otherwise), and stops it with `signal`
/// after a seeded random time that grows with every attempt, until a run
/// ends by itself. Thread counts change from run to run.
KilledRuns kill_until_done(const fs::path& dir, const std::vector<std::string>& line,
                           std::chrono::duration<double> whole, int signal, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Within the time a whole run takes in this build, so that a few runs
  // are killed, wherever they are, however fast the build.
  std::uniform_real_distribution<double> share(0.02, 0.4);
  KilledRuns runs;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::vector<std::string> arguments = line;
    if (fs::exists(dir / "ck/test.ckpt")) {
      arguments.emplace_back("--resume");
      ++runs.resumes;
    } else {
      fs::remove_all(dir / "out");
    }
    const std::string threads = "MAXTRAIT_THREADS=" + std::to_string(1 + attempt % 3);
    auto [child, err] = start_program(dir, arguments, {threads});
    if (child <= 0) {
      ADD_FAILURE() << "cannot start the program";
      return runs;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              whole * share(random) * std::pow(1.25, attempt));
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(child, signal);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Open till the end: a warning written to a closed pipe would end the
    // run with SIGPIPE.
    close(err);
    // SIGTERM ends a run with 143 once its handler is in place.
    const bool stopped = WIFEXITED(status) ? signal == SIGTERM && WEXITSTATUS(status) == 143
                                           : WIFSIGNALED(status) && WTERMSIG(status) == signal;
    if (!stopped && WIFEXITED(status)) {
      runs.status = WEXITSTATUS(status);
      return runs;
    }
    if (!stopped) {
      ADD_FAILURE() << "attempt " << attempt << " ended with wait status " << status;
      return runs;
    }
    ++runs.kills;
  }
  ADD_FAILURE() << "no run ended by itself";
  return runs;
}

// Killed at random moments, the test resumed from its last checkpoint each
// time ends with the bytes of the test that was never stopped, with the
// early stop too (where a resume can land past the run that decides); and
// so when each stop is a SIGTERM, whose checkpoint is written as the run
// ends, after the fits of a run it cuts off are tallied.
TEST_F(CheckpointRun, KilledAgainAndAgainEndsAsIfNeverStopped) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int signal;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"plain", {"--runs", "400"}, SIGKILL, 20261224},
      {"early stop", {"--runs", "20000", "--stop-early", "--alpha", "0.15"}, SIGKILL, 7},
      {"SIGTERM", {"--runs", "400"}, SIGTERM, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work / "out");
    fs::remove_all(work / "ck");
    fs::remove_all(reference / "out");
    fs::remove_all(reference / "ck");
    const std::vector<std::string> line = test_line(c.extra);
    const auto started = std::chrono::steady_clock::now();
    const Ran whole = run_program(reference.path(), line, {"MAXTRAIT_THREADS=2"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // At least one kill, and one resume after a kill; the seeded moments
    // give some more, but on a loaded machine every kill may come before the
    // first checkpoint and the run after them finish: the moments are then
    // drawn again, from a clean folder.
    KilledRuns killed;
    for (std::uint32_t round = 0; round < 5 && (killed.kills == 0 || killed.resumes == 0);
         ++round) {
      fs::remove_all(work / "out");
      fs::remove_all(work / "ck");
      killed = kill_until_done(work.path(), line, took, c.signal, c.seed + round);
      ASSERT_EQ(killed.status, 0);
    }
    EXPECT_GE(killed.kills, 1);
    EXPECT_GE(killed.resumes, 1);
    expect_same_outputs(reference / "out", work / "out");
    // Nothing left behind by the killed runs, and the last checkpoint is
    // that of the test never stopped, but for the command line.
    EXPECT_EQ(names_in(work / "ck"), std::set<std::string>{"test.ckpt"});
    checkpoint::Checkpoint last = checkpoint::parse_checkpoint(slurp(work / "ck/test.ckpt"));
    checkpoint::Checkpoint wanted = checkpoint::parse_checkpoint(slurp(reference / "ck/test.ckpt"));
    last.command = wanted.command;
    EXPECT_EQ(checkpoint::checkpoint_text(last), checkpoint::checkpoint_text(wanted));
  }
}

// SIGTERM ends the test with status 143 after keeping where it stands; a
// resume goes on from there, and stopped so again keeps its later runs.
TEST_F(CheckpointRun, SigtermKeepsTheStateAndExits143) {
  const fs::path file = work / "ck/test.ckpt";
  const std::vector<std::string> line = test_line({"--runs", "100000"});
  auto [child, err] = start_program(work.path(), line);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_for_runs(child, file, 20));
  const std::int32_t before = runs_kept(file);
  const Ended first = end_program(child, err, SIGTERM);
  EXPECT_EQ(first.status, 143);
  const std::int32_t kept = runs_kept(file);
  EXPECT_GE(kept, before);
  EXPECT_NE(
      first.err.find("*ERR* MT-13 program terminated (SIGTERM)\nmaxtrait: the test stands at run " +
                     std::to_string(kept) +
                     " of 100000 in the checkpoint ck/test.ckpt; the same command line with "
                     "--resume goes on from there\n"),
      std::string::npos)
      << first.err;
  EXPECT_EQ(names_in(work / "ck"), std::set<std::string>{"test.ckpt"});
  std::vector<std::string> resumed = line;
  resumed.emplace_back("--resume");
  resumed.emplace_back("--threads");
  resumed.emplace_back("3");
  auto [again, again_err] = start_program(work.path(), resumed);
  ASSERT_TRUE(wait_for_runs(again, file, kept + 20));
  const Ended second = end_program(again, again_err, SIGTERM);
  EXPECT_EQ(second.status, 143) << second.err;
  EXPECT_GE(runs_kept(file), kept + 20);
}

// A checkpoint that holds every run, as a test leaves it when it ends after
// its last run but before its outputs are in place, is taken up: the resume
// makes no run and writes the outputs of the whole test.
TEST_F(CheckpointRun, AResumeOfACheckpointHoldingEveryRunWritesTheOutputs) {
  const std::vector<std::string> line = test_line({"--runs", "30"});
  const Ran whole = run_program(reference.path(), line);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(runs_kept(reference / "ck/test.ckpt"), 30);
  fs::copy(reference / "ck", work / "ck");
  expect_resumed_as(line, whole);
}

/// Every file under `dir` and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = slurp(entry);
  }
  return files;
}

// A checkpoint that cannot be taken up: one line and the usage, status 2,
// and not a byte of the folder changed.
TEST_F(CheckpointRun, RefusesACheckpointItCannotTakeUpChangingNothing) {
  const std::vector<std::string> line = test_line({"--runs", "50"});
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  const std::string good = slurp(work / "ck/test.ckpt");
  std::vector<std::string> resume = line;
  resume.emplace_back("--resume");

  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir, const std::string& good);
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {"truncated",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary) << g.substr(0, g.size() - 30);
       },
       resume,
       "--resume: the checkpoint ck/test.ckpt cannot be used: it is cut short: its last line is "
       "not the SHA-256 of its contents"},
      {"corrupt",
       [](const fs::path& dir, const std::string& g) {
         std::string bad = g;
         bad[bad.find("runs_done") + 11] ^= 0x01;
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary) << bad;
       },
       resume,
       "--resume: the checkpoint ck/test.ckpt cannot be used: its contents do not match their "
       "SHA-256: the file has been changed or damaged"},
      {"another version",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary)
             << edited(g, [](json& j) { j["version"] = "0.9.0"; });
       },
       resume, "--resume: the checkpoint ck/test.ckpt was made by maxtrait 0.9.0 (commit "},
      {"a D its counts do not fit, its digest recomputed",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary)
             << edited(g, [](json& j) { j["D_bits"] = std::bit_cast<std::uint32_t>(1e30F); });
       },
       resume,
       "--resume: the checkpoint ck/test.ckpt cannot be used: its counts of runs do not agree "
       "with its statistics and D"},
      {"other options",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary) << g;
       },
       test_line({"--runs", "60", "--resume"}),
       "--resume: --runs is 60 on this command line but 50 in the checkpoint ck/test.ckpt; "
       "resume with the command line that made it"},
      {"a changed input",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary) << g;
         std::ofstream(dir / "abund.txt", std::ios::app) << "\n";
       },
       resume,
       "--resume: the abundance file abund.txt has changed since the checkpoint was made "
       "(its SHA-256 is "},
      {"an earlier checkpoint without --resume",
       [](const fs::path& dir, const std::string& g) {
         std::ofstream(dir / "ck/test.ckpt", std::ios::binary) << g;
         fs::remove_all(dir / "out");
       },
       line,
       "--checkpoint ck/test.ckpt already exists: add --resume to go on with its test, or "
       "--overwrite to start the test anew"},
      {"the checkpoint an input", [](const fs::path&, const std::string&) {},
       test_line({"--runs", "50"}, "traits.txt"),
       "--checkpoint traits.txt is the trait matrix file, which the checkpoint may not replace"},
      {"the checkpoint an output", [](const fs::path&, const std::string&) {},
       test_line({"--runs", "50", "--overwrite"}, "out/runs.csv"),
       "--checkpoint out/runs.csv is the output runs.csv of the run; give the checkpoint a name "
       "of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(work.path(), good);
    const std::map<std::string, std::string> before = snapshot(work.path());
    const Ran ran = run_program(work.path(), c.arguments);
    EXPECT_EQ(ran.status, 2);
    const std::string first = ran.err.substr(0, ran.err.find('\n'));
    const std::string wanted = std::string("maxtrait: ") + c.line;
    EXPECT_EQ(first.substr(0, wanted.size()), wanted);
    EXPECT_TRUE(ran.err.ends_with(batch::usage_line() + "\n")) << ran.err;
    EXPECT_EQ(snapshot(work.path()), before);
  }
}

// A checkpoint whose D is one step off its observed fit's, its counts and
// digest fitting, ends the resume with MT-18 before results.txt is
// rewritten: the folder is as it was, the checkpoint too.
TEST_F(CheckpointRun, AnotherDEndsTheResumeBeforeResultsAreRewritten) {
  const std::vector<std::string> line = test_line({"--runs", "50"});
  ASSERT_EQ(run_program(work.path(), line).status, 0);
  const std::string text = edited(slurp(work / "ck/test.ckpt"), [](json& j) {
    j["D_bits"] = j["D_bits"].get<std::uint32_t>() + 1;
  });
  const checkpoint::Checkpoint nudged = checkpoint::parse_checkpoint(text);
  std::ofstream(work / "ck/test.ckpt", std::ios::binary) << text;
  const std::map<std::string, std::string> before = snapshot(work.path());
  std::vector<std::string> resume = line;
  resume.emplace_back("--resume");
  const Ran ran = run_program(work.path(), resume);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(
      ran.err.find("*ERR* MT-18 checkpoint ck/test.ckpt holds another observed statistic D (" +
                   textio::float_text(nudged.D) + ") than this run's ("),
      std::string::npos)
      << ran.err;
  // Every file as it was, results.txt included, but for the summary: a run
  // that fails leaves none, so the folder no longer says it is finished.
  std::map<std::string, std::string> expected = before;
  ASSERT_EQ(expected.erase("out/summary.json"), 1U);
  EXPECT_EQ(snapshot(work.path()), expected);
}

/// The same test with the checkpoint it keeps by default, in
/// out/.maxtrait-checkpoint.
class DefaultCheckpoint : public CheckpointRun {
 protected:
  static std::vector<std::string> test_line(std::vector<std::string> extra = {},
                                            const char* abundance = "abund.txt") {
    std::vector<std::string> line{
        "test",    "--traits",   "traits.txt", "--trait-count", "3",   "--abundance",
        abundance, "--test",     "3",          "--given",       "1,2", "--tolerance",
        "1e-6",    "--progress", "never",      "--out",         "out"};
    if (std::find(extra.begin(), extra.end(), "--runs") == extra.end()) {
      extra.insert(extra.begin(), {"--runs", "20000"});
    }
    line.insert(line.end(), extra.begin(), extra.end());
    return line;
  }
  const fs::path file = work / "out/.maxtrait-checkpoint";
};

// Stopped by SIGTERM, a test started without --checkpoint has kept every
// run so far in its folder. The same command line is refused without
// --resume (naming it), the temporaries the next run into the folder
// sweeps are not the checkpoint, and --resume goes on to the outputs of the
// test never stopped, and removes the checkpoint as every normal end does.
TEST_F(DefaultCheckpoint, ATestStoppedGoesOnWithResumeAndEndsWithoutIt) {
  const std::vector<std::string> line = test_line({"--runs", "5000", "--checkpoint-every", "0.05"});
  const Ran whole = run_program(reference.path(), line);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_FALSE(fs::exists(reference / "out/.maxtrait-checkpoint"));
  const json summary = json::parse(slurp(reference / "out/summary.json"));
  EXPECT_EQ(summary["options"]["checkpoint"], "out/.maxtrait-checkpoint");

  auto [child, err] = start_program(work.path(), line);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_for_runs(child, file, 20));
  const Ended stopped = end_program(child, err, SIGTERM);
  ASSERT_EQ(stopped.status, 143) << stopped.err;
  const std::int32_t kept = runs_kept(file);
  EXPECT_GE(kept, 20);
  EXPECT_LT(kept, 5000);

  const Ran again = run_program(work.path(), line);
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err.substr(0, again.err.find('\n')),
            "maxtrait: --out out holds the checkpoint of a test that did not end "
            "(.maxtrait-checkpoint): run that test again with --resume to go on with it, or add "
            "--overwrite to start anew");
  // A killed run's temporaries, of the checkpoint and of an output.
  for (const char* name : {"..maxtrait-checkpoint.tmp-99999999", ".runs.csv.tmp-99999999"}) {
    std::ofstream(work / "out" / name) << "left\n";
  }
  const std::string checkpoint = slurp(file);
  EXPECT_NE(run_program(work.path(), {"report", "out"}).status, 0) << "the folder has no summary";
  EXPECT_EQ(names_in(work / "out"), (std::set<std::string>{"results.txt", "observed-predicted.txt",
                                                           ".maxtrait-checkpoint"}));
  EXPECT_EQ(slurp(file), checkpoint);

  expect_resumed_as(line, whole);
  EXPECT_FALSE(fs::exists(file));
}

// --overwrite starts a test anew over one stopped: its checkpoint goes with
// the outputs it replaced (by a fit too), and --resume then finds none.
TEST_F(DefaultCheckpoint, OverwriteReplacesTheCheckpointOfAStoppedTest) {
  for (const char* command : {"test", "fit"}) {
    SCOPED_TRACE(command);
    fs::remove_all(work / "out");
    auto [child, err] = start_program(work.path(), test_line());
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_runs(child, file, 0));
    ASSERT_EQ(end_program(child, err, SIGTERM).status, 143);
    std::vector<std::string> fresh = test_line({"--overwrite", "--runs", "30"});
    if (command == std::string("fit")) {
      fresh = {"fit",       "--traits", "traits.txt", "--trait-count", "3",   "--abundance",
               "abund.txt", "--test",   "3",          "--out",         "out", "--overwrite"};
    }
    const Ran ran = run_program(work.path(), fresh);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_FALSE(fs::exists(file));
    const Ran resume = run_program(work.path(), test_line({"--resume"}));
    EXPECT_EQ(resume.status, 2);
    EXPECT_EQ(resume.err.substr(0, resume.err.find('\n')),
              "maxtrait: --resume: --out out holds no checkpoint (.maxtrait-checkpoint); to start "
              "the test anew, leave out --resume");
  }
}

/// Runs the program in `dir` with `arguments`, `bytes` on its standard
/// input (a pipe), standard error into `err`; its exit status.
int run_with_input(const fs::path& dir, const std::vector<std::string>& arguments,
                   const std::string& bytes, std::string& err) {
  int input[2];
  if (pipe(input) != 0) return -1;
  // Held by the pipe whole before the program starts.
  if (bytes.size() >= 65536 || write(input[1], bytes.data(), bytes.size()) < 0) return -1;
  close(input[1]);
  const fs::path errors = dir / ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open("/dev/null", O_WRONLY);
    if (e < 0 || out < 0 || dup2(input[0], 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv{const_cast<char*>("maxtrait")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MAXTRAIT_EXE, argv.data());
    _exit(127);
  }
  close(input[0]);
  int status = 0;
  waitpid(child, &status, 0);
  err = slurp(errors);
  fs::remove(errors);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An input whose SHA-256 cannot be taken (a pipe, read by the checks only
// to its second quadrat) leaves the default checkpoint out with one warning
// where --checkpoint FILE and --resume, which cannot do without it, are
// refused. (The checks take what the pipe holds, so the run then finds it
// empty and ends with MT-06.)
TEST_F(DefaultCheckpoint, AnInputWithoutItsSha256LeavesTheDefaultOutWithOneWarning) {
  const std::string bytes = slurp(work / "abund.txt");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;
    std::string line;  ///< the first line on standard error
  };
  const Case cases[] = {
      {"default",
       {},
       1,
       "maxtrait: warning: the test keeps no checkpoint in --out out: the abundance file "
       "/dev/stdin has no SHA-256 (not a regular file) to tell at a resume that it is unchanged, "
       "so a test stopped before its end cannot be resumed; give the input as a file to keep "
       "one"},
      {"a file of its own",
       {"--checkpoint", "ck"},
       2,
       "maxtrait: --checkpoint needs the SHA-256 of every input, to tell at a resume that they "
       "are unchanged, and the abundance file /dev/stdin has none: not a regular file"},
      {"resumed",
       {"--resume"},
       2,
       "maxtrait: --resume needs the SHA-256 of every input, to tell at a resume that they are "
       "unchanged, and the abundance file /dev/stdin has none: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work / "out");
    const bool resume = c.extra == std::vector<std::string>{"--resume"};
    if (resume) {
      // A checkpoint to resume, refused before it is read.
      fs::create_directory(work / "out");
      std::ofstream(file) << "kept\n";
    }
    std::vector<std::string> extra{"--quadrats", "2", "--runs", "30"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    std::string err;
    EXPECT_EQ(run_with_input(work.path(), test_line(extra, "/dev/stdin"), bytes, err), c.status)
        << err;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.line);
    EXPECT_EQ(err.find("checkpoint", err.find('\n')), std::string::npos) << "said once: " << err;
    EXPECT_FALSE(fs::exists(work / "ck"));
    EXPECT_EQ(slurp(file), resume ? "kept\n" : "");
    if (c.status == 1) {
      EXPECT_NE(err.find("\n*ERR* MT-06 abundance file /dev/stdin has no lines\n"),
                std::string::npos)
          << err;
    }
  }
}

}  // namespace
