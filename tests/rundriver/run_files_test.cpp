#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "support/folder_files.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace {

namespace fs = std::filesystem;

// Every file of a run is reached through the map, and the map sees the name
// the environment lookup gave: a harness can keep a run inside one folder
// whatever is typed.
TEST(RunFiles, MapLeadsEveryLookedUpNameIntoItsFolder) {
  const fs::path source = fs::path(MAXTRAIT_CASES) / "fit-only-obspred";
  const TempFolder dir("map");
  fs::copy(source / "traits.txt", dir / "mapped-traits.txt");
  fs::copy(source / "abund.txt", dir / "mapped-abund.txt");
  // The typed "results.txt" names this variable (letter case ignored).
  ASSERT_EQ(setenv("RESULTS.TXT", "from-env.txt", 1), 0);

  ScriptedConsole screen(slurp(source / "answers.txt"));
  rundriver::ConsoleDialogue dialogue(screen.console);
  rundriver::RunSettings settings;
  std::set<std::string> asked;
  settings.map_path = [&](const std::string& name) {
    asked.insert(name);
    return (dir / ("mapped-" + name)).string();
  };
  const int status = rundriver::run(screen.console, dialogue, settings);
  unsetenv("RESULTS.TXT");

  EXPECT_EQ(status, 0);
  EXPECT_EQ(asked,
            (std::set<std::string>{"from-env.txt", "traits.txt", "abund.txt", "obspred.txt"}));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"mapped-from-env.txt", "mapped-traits.txt", "mapped-abund.txt",
                                   "mapped-obspred.txt"}));
  EXPECT_EQ(slurp(dir / "mapped-from-env.txt"), slurp(source / "expected" / "results.txt"));
  EXPECT_EQ(slurp(dir / "mapped-obspred.txt"), slurp(source / "expected" / "obspred.txt"));
}

const fs::path kCase = fs::path(MAXTRAIT_CASES) / "fit-only-obspred";
constexpr const char* kKO05 = "*ERR* KO-05 program interrupted from keyboard";
constexpr const char* kIO09 = "*ERR* IO-09 system file error - Input/output error";

/// The text without its last `count` lines.
std::string without_last_lines(std::string text, int count) {
  for (int k = 0; k < count; ++k) text.erase(text.rfind('\n', text.size() - 2) + 1);
  return text;
}

// A fresh folder with the inputs of the fit-only case that saves the
// observed - predicted values; every relative name of a run leads into it.
class CaseFolder : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kCase / "traits.txt", dir_ / "traits.txt");
    fs::copy(kCase / "abund.txt", dir_ / "abund.txt");
  }

  /// Runs the case's answers with `observed_predicted` typed as the name of
  /// the observed - predicted file; returns the status.
  int run(const std::string& observed_predicted = "obspred.txt",
          textio::LineWrites writes = textio::LineWrites::each) {
    std::string answers = slurp(kCase / "answers.txt");
    const std::string_view name_line = "\nobspred.txt\n";
    answers.replace(answers.find(name_line), name_line.size(), "\n" + observed_predicted + "\n");
    ScriptedConsole screen(answers);
    rundriver::ConsoleDialogue dialogue(screen.console);
    rundriver::RunSettings settings;
    settings.line_writes = writes;
    settings.map_path = [this](const std::string& name) {
      return name.starts_with('/') ? name : (dir_ / name).string();
    };
    const int status = rundriver::run(screen.console, dialogue, settings);
    console_ = screen.out.str();
    return status;
  }
  std::string file(const std::string& name) const { return slurp(dir_ / name); }
  static std::string expected(const std::string& name) { return slurp(kCase / "expected" / name); }

  const TempFolder dir_{"case"};
  std::string console_;
};

// What the output files of a run see of the system, by the name of the file
// a descriptor leads to. The stand-ins pass every call on to the system.
struct Watch {
  std::map<std::string, std::vector<off_t>> synced;  // file sizes at each fsync
  std::string failing_sync;           // this file's fsync then reports EIO ("*": every file's)
  std::string interrupt_at;           // a write into this file raises SIGINT,
  int interrupt_write = 1;            // this one, counted from 1
  std::map<std::string, int> writes;  // write calls by file
};
Watch watch;

std::string file_name_of(int fd) {
  char target[4096];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n < 0 ? std::string() : fs::path(std::string(target, n)).filename().string();
}

ssize_t watched_write(int fd, const void* bytes, std::size_t count) {
  ++watch.writes[file_name_of(fd)];
  if (!watch.interrupt_at.empty() && file_name_of(fd) == watch.interrupt_at &&
      --watch.interrupt_write == 0) {
    watch.interrupt_at.clear();
    std::raise(SIGINT);
  }
  return write(fd, bytes, count);
}

int watched_fsync(int fd) {
  const std::string name = file_name_of(fd);
  struct stat status {};
  fstat(fd, &status);
  watch.synced[name].push_back(status.st_size);
  if (fsync(fd) != 0) return -1;
  if (watch.failing_sync == "*" || watch.failing_sync == name) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Puts the watching calls in place for a test, with a fresh watch.
class WatchedRun : public CaseFolder {
 protected:
  WatchedRun() : replaced_(watching()) { watch = Watch{}; }

 private:
  static textio::FileCalls watching() {
    textio::FileCalls calls = textio::file_calls();
    calls.write = watched_write;
    calls.fsync = watched_fsync;
    return calls;
  }
  textio::ScopedFileCalls replaced_;
};

// Each regular output file is brought to the disk once, complete, at its
// close; a device is not.
TEST_F(WatchedRun, EveryRegularOutputFileIsSynchronisedOnceWhenComplete) {
  ASSERT_EQ(run(), runtime::kExitOk);
  const auto size = [](const std::string& name) {
    return static_cast<off_t>(expected(name).size());
  };
  EXPECT_EQ(watch.synced,
            (std::map<std::string, std::vector<off_t>>{{"results.txt", {size("results.txt")}},
                                                       {"obspred.txt", {size("obspred.txt")}}}));

  watch = Watch{};
  ASSERT_EQ(run("/dev/null"), runtime::kExitOk);
  EXPECT_EQ(watch.synced,
            (std::map<std::string, std::vector<off_t>>{{"results.txt", {size("results.txt")}}}));
}

// Lines written in blocks (batch runs) give the dialogue's bytes with one
// write a file here, where the dialogue makes one a line.
TEST_F(WatchedRun, BlockWritesGiveTheSameBytesInFarFewerWrites) {
  const auto lines = [](const std::string& name) {
    const std::string text = expected(name);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  ASSERT_EQ(run(), runtime::kExitOk);
  EXPECT_EQ(watch.writes, (std::map<std::string, int>{{"results.txt", lines("results.txt")},
                                                      {"obspred.txt", lines("obspred.txt")}}));
  watch = Watch{};
  ASSERT_EQ(run("obspred.txt", textio::LineWrites::blocks), runtime::kExitOk);
  EXPECT_EQ(watch.writes, (std::map<std::string, int>{{"results.txt", 1}, {"obspred.txt", 1}}));
  EXPECT_EQ(console_, expected("console.txt"));
  EXPECT_EQ(file("results.txt"), expected("results.txt"));
  EXPECT_EQ(file("obspred.txt"), expected("obspred.txt"));
}

// A failing fsync of either file ends an otherwise good run with IO-09 and
// status 1, after everything else; the files keep their complete lines,
// written one by one or in blocks.
TEST_F(WatchedRun, FailingSyncEndsTheRunWithIO09) {
  for (const textio::LineWrites writes : {textio::LineWrites::each, textio::LineWrites::blocks})
    for (const char* failing : {"results.txt", "obspred.txt"}) {
      SCOPED_TRACE(failing);
      watch = Watch{};
      watch.failing_sync = failing;
      EXPECT_EQ(run("obspred.txt", writes), runtime::kExitFailed);
      EXPECT_EQ(console_, expected("console.txt") + kIO09 + "\r\n");
      EXPECT_EQ(file("results.txt"), expected("results.txt"));
      EXPECT_EQ(file("obspred.txt"), expected("obspred.txt"));
    }
}

// An interrupted run whose files then fail to close shows the interrupt, then
// the failure, and keeps the status of the interrupt.
TEST_F(WatchedRun, InterruptedRunWhoseCloseFailsKeepsStatus130) {
  runtime::install_interrupt_handler();
  watch.interrupt_at = "obspred.txt";
  watch.failing_sync = "*";
  EXPECT_EQ(run(), runtime::kExitInterrupted);
  // The first observed - predicted line completes; its "saved to" lines never come.
  EXPECT_EQ(console_,
            without_last_lines(expected("console.txt"), 2) + kKO05 + "\r\n" + kIO09 + "\r\n");
  EXPECT_EQ(file("results.txt"), expected("results.txt"));
  EXPECT_EQ(file("obspred.txt"),
            expected("obspred.txt").substr(0, expected("obspred.txt").find('\n') + 1));
}

// An interrupt while the held results records go out (it is acted on after
// the record being written) ends the run there, and the close writes the
// records after it: each record reaches the file once.
TEST_F(WatchedRun, InterruptWhileHeldRecordsGoOutLeavesEachRecordOnce) {
  runtime::install_interrupt_handler();
  std::string results;  // the held records, the same whichever was interrupted
  for (int record : {1, 2, 3}) {
    SCOPED_TRACE(record);
    watch = Watch{};
    watch.interrupt_at = "results.txt";
    watch.interrupt_write = record;
    fs::remove(dir_ / "results.txt");
    EXPECT_EQ(run(), runtime::kExitInterrupted);
    EXPECT_TRUE(console_.ends_with(std::string("relative-abundance   prior\r\n") + kKO05 + "\r\n"));
    if (results.empty()) results = file("results.txt");
    EXPECT_EQ(file("results.txt"), results);
  }
  EXPECT_GT(std::count(results.begin(), results.end(), '\n'), 3);
  EXPECT_TRUE(expected("results.txt").starts_with(results));
}

// The observed - predicted file may be none of the other three files,
// whatever name leads there; the run ends before anything is written to it.
TEST_F(CaseFolder, ObservedPredictedFileMayNotBeAnotherFileOfTheRun) {
  fs::create_symlink("abund.txt", dir_ / "abund-link.txt");
  struct Case {
    std::string typed;
    std::string error_line;
  };
  const Case cases[] = {
      {"results.txt", "*ERR* MT-12 observed - predicted file results.txt is the results file"},
      {"traits.txt", "*ERR* MT-12 observed - predicted file traits.txt is the trait matrix file"},
      {"abund.txt", "*ERR* MT-12 observed - predicted file abund.txt is the abundance file"},
      {" abund-link.txt ",
       "*ERR* MT-12 observed - predicted file abund-link.txt is the abundance file"},
  };
  std::string results;  // what the results file holds at the refusal, the same each time
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fs::remove(dir_ / "results.txt");
    EXPECT_EQ(run(c.typed), runtime::kExitFailed);
    EXPECT_TRUE(
        console_.ends_with("Give the name of this second output file\r\n" + c.error_line + "\r\n"))
        << console_.substr(console_.size() - std::min<std::size_t>(console_.size(), 200));
    EXPECT_EQ(names_in(dir_.path()),
              (std::set<std::string>{"results.txt", "traits.txt", "abund.txt", "abund-link.txt"}));
    EXPECT_EQ(file("traits.txt"), expected("traits.txt"));
    EXPECT_EQ(file("abund.txt"), expected("abund.txt"));
    if (results.empty()) results = file("results.txt");
    EXPECT_EQ(file("results.txt"), results);
  }
  EXPECT_FALSE(results.empty());
  EXPECT_TRUE(expected("results.txt").starts_with(results));
}

}  // namespace
