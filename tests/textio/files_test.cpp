#include "textio/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/run_stop_capture.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"
#include "textio/read_watch.h"
#include "textio/staged_file.h"

namespace {

namespace fs = std::filesystem;
using textio::InputFile;
using textio::OutputFile;
using textio::resolve_file_name;

constexpr const char* kNoSuchFile = "*ERR* IO-09 system file error - No such file or directory";
constexpr const char* kIO30 = "*ERR* IO-30 i/o operation not consistent with file attributes";

// A scratch directory, removed with everything in it when the test ends.
class Files : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const TempFolder dir_{"files"};
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(Files, OutputIsCreatedAndGetsCrLfLines) {
  std::unique_ptr<OutputFile> out =
      OutputFile::open(resolve_file_name("  " + path("results.txt") + "   "));
  EXPECT_TRUE(fs::exists(path("results.txt")));
  EXPECT_TRUE(out->regular());
  out->write_line("Traits read from: traits.txt");
  out->write_line("");
  out->close();
  EXPECT_EQ(contents("results.txt"), "Traits read from: traits.txt\r\n\r\n");
}

// The file never holds a torn line or stale old contents beyond the lines
// written so far; the cut comes with the first line, not with the open.
TEST_F(Files, ExistingOutputIsCutAtItsFirstLineOnly) {
  const std::string old(5000, 'o');
  put("results.txt", old);
  std::unique_ptr<OutputFile> out = OutputFile::open(path("results.txt"));
  EXPECT_EQ(contents("results.txt"), old);
  std::string expected;
  for (const char* line : {"first", "second line", "third"}) {
    out->write_line(line);
    expected += std::string(line) + "\r\n";
    EXPECT_EQ(contents("results.txt"), expected);
  }
  out->close();
  EXPECT_EQ(contents("results.txt"), expected);
}

TEST_F(Files, OutputWithoutLinesKeepsItsContents) {
  put("results.txt", "kept\r\n");
  OutputFile::open(path("results.txt"))->close();
  EXPECT_EQ(contents("results.txt"), "kept\r\n");
}

TEST_F(Files, WriteProtectedOutputFailsAtFirstWrite) {
  put("results.txt", "protected\r\n");
  ASSERT_EQ(chmod(path("results.txt").c_str(), 0444), 0);
  std::unique_ptr<OutputFile> out = OutputFile::open(path("results.txt"));
  const runtime::RunStop early = stop_of([&] { out->check_writable(); });
  EXPECT_EQ(early.error_line(), kIO30);
  const runtime::RunStop stop = stop_of([&] { out->write_line("new"); });
  EXPECT_EQ(stop.error_line(), kIO30);
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
  out->close();
  EXPECT_EQ(contents("results.txt"), "protected\r\n");
}

TEST_F(Files, DevicesAreWrittenWithoutCut) {
  std::unique_ptr<OutputFile> out = OutputFile::open("/dev/null");
  EXPECT_FALSE(out->regular());
  out->write_line("discarded");
  out->close();
}

TEST_F(Files, FailingWriteGivesTheReason) {
  std::unique_ptr<OutputFile> out = OutputFile::open("/dev/full");
  const runtime::RunStop stop = stop_of([&] { out->write_line("no room"); });
  EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - disk full");
  EXPECT_EQ(stop.status(), runtime::kExitFailed);
}

// A regular file that can take no more (here: the file-size limit, which the
// child process sets for itself) fails inside a line: the part of the line
// that went out is taken back, so the file ends after its last complete line,
// whether the lines went out one by one or as one block (at the close).
TEST_F(Files, WriteFailingInsideALineLeavesTheCompleteLinesOnly) {
  const std::vector<std::string> lines = {"first", "second line", "third"};  // 7, 13, 7 bytes
  struct Case {
    rlim_t limit;
    std::string left;
  };
  const Case cases[] = {
      {3, ""},                           // inside the first line
      {12, "first\r\n"},                 // inside the second
      {20, "first\r\nsecond line\r\n"},  // at a line end: the next write gets nothing out
      {26, "first\r\nsecond line\r\n"},  // between the CR and the LF
  };
  // The lines are handed over one by one, or all together.
  using enum textio::LineWrites;
  for (const auto& [writes, together] :
       {std::pair{each, false}, {blocks, false}, {each, true}, {blocks, true}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.limit) +
                   (writes == textio::LineWrites::each ? ", each line" : ", blocks") +
                   (together ? ", together" : ""));
      put("results.txt", std::string(100, 'o'));  // old contents, cut by the first line
      int report[2];
      ASSERT_EQ(pipe(report), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.limit, c.limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        std::string error_line;
        int status = 0;
        try {
          std::unique_ptr<OutputFile> out = OutputFile::open(path("results.txt"), writes);
          if (together) {
            out->write_lines(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
          } else {
            for (const std::string& line : lines) out->write_line(line);
          }
          out->close();
        } catch (const runtime::RunStop& stop) {
          error_line = stop.error_line();
          status = stop.status();
        }
        const bool told = write(report[1], error_line.data(), error_line.size()) ==
                          static_cast<ssize_t>(error_line.size());
        _exit(told ? status : 98);
      }
      close(report[1]);
      std::string error_line;
      char buffer[256];
      for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        error_line.append(buffer, n);
      close(report[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), runtime::kExitFailed);
      EXPECT_EQ(error_line, "*ERR* IO-09 system file error - File too large");
      EXPECT_EQ(contents("results.txt"), c.left);
    }
}

// A write that gets part of a line out and then fails once (a transient
// error), passing every other call on.
int writes_seen = 0;
ssize_t write_failing_inside_line_2(int fd, const void* bytes, std::size_t count) {
  ++writes_seen;
  if (writes_seen == 2) return write(fd, bytes, count / 2);
  if (writes_seen == 3) {
    errno = EIO;
    return -1;
  }
  return write(fd, bytes, count);
}

// Once a write has failed the file takes no more lines, even should the
// system accept them again: the file keeps ending after its last complete
// line, with neither a gap nor a hole where the taken-back part was.
TEST_F(Files, AfterAFailedWriteNoLineGoesOut) {
  textio::FileCalls calls = textio::file_calls();
  calls.write = write_failing_inside_line_2;
  const textio::ScopedFileCalls replaced(calls);
  writes_seen = 0;
  std::unique_ptr<OutputFile> out = OutputFile::open(path("results.txt"));
  out->write_line("first");
  for (const char* line : {"second line", "third"}) {
    SCOPED_TRACE(line);
    const runtime::RunStop stop = stop_of([&] { out->write_line(line); });
    EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - Input/output error");
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
    EXPECT_EQ(contents("results.txt"), "first\r\n");
  }
  out->close();
  EXPECT_EQ(contents("results.txt"), "first\r\n");
}

// Every write call with the bytes it was handed.
std::vector<std::size_t> write_sizes;
ssize_t counted_write(int fd, const void* bytes, std::size_t count) {
  write_sizes.push_back(count);
  return write(fd, bytes, count);
}

// Lines written in blocks go out in writes of whole lines of at least
// kWriteBlock bytes, the rest at the close; meanwhile the file holds the
// complete lines of the blocks. One by one, each line is a write of its own.
// So whether the lines are handed over one at a time or many together.
TEST_F(Files, BlocksGatherCompleteLinesIntoFewWrites) {
  textio::FileCalls calls = textio::file_calls();
  calls.write = counted_write;
  const textio::ScopedFileCalls replaced(calls);
  const std::string line(98, 'x');  // 100 bytes with CR LF
  constexpr std::size_t kLines = 3 * textio::kWriteBlock / 100 + 7;
  const std::string all = [&] {
    std::string text;
    for (std::size_t k = 0; k < kLines; ++k) text += line + "\r\n";
    return text;
  }();
  constexpr std::size_t kTogether = 1000;  // lines handed over at once
  const std::string group = all.substr(0, kTogether * 100);
  using enum textio::LineWrites;
  for (const auto& [writes, together] :
       {std::pair{blocks, false}, {each, false}, {blocks, true}, {each, true}}) {
    const bool blocks = writes == textio::LineWrites::blocks;
    SCOPED_TRACE(std::string(blocks ? "blocks" : "each line") + (together ? ", together" : ""));
    write_sizes.clear();
    std::unique_ptr<OutputFile> out = OutputFile::open(path("results.txt"), writes);
    for (std::size_t k = 0; k < kLines;) {
      if (together && kLines - k >= kTogether) {
        out->write_lines(group);
        k += kTogether;
      } else {
        out->write_line(line);
        ++k;
      }
    }
    const std::string before_close = contents("results.txt");
    out->close();
    EXPECT_EQ(contents("results.txt"), all);
    if (!blocks) {
      EXPECT_EQ(write_sizes.size(), kLines);
      EXPECT_EQ(before_close, all);
      continue;
    }
    // 11 groups of 1000 lines fill a block.
    ASSERT_EQ(write_sizes.size(), together ? 3U : 4U);
    std::size_t blocks_sent = 0;
    for (std::size_t k = 0; k + 1 < write_sizes.size(); ++k) {
      EXPECT_GE(write_sizes[k], textio::kWriteBlock);
      EXPECT_EQ(write_sizes[k] % 100, 0U);
      blocks_sent += write_sizes[k];
    }
    EXPECT_EQ(before_close.size(), blocks_sent);
    EXPECT_TRUE(all.starts_with(before_close));
  }
}

// Stand-ins for the system calls at close: each call is counted and passed
// on, and the failure set for the test is reported afterwards.
struct CloseCalls {
  int fsyncs = 0;
  int closes = 0;
  int fsync_errno = 0;
  int close_errno = 0;
};
CloseCalls close_calls;

int counted_fsync(int fd) {
  ++close_calls.fsyncs;
  if (fsync(fd) != 0) return -1;
  errno = close_calls.fsync_errno;
  return errno == 0 ? 0 : -1;
}

int counted_close(int fd) {
  ++close_calls.closes;
  if (close(fd) != 0) return -1;
  errno = close_calls.close_errno;
  return errno == 0 ? 0 : -1;
}

// A failing synchronisation or close ends the run with IO-09, after the
// descriptor has been released once (never twice: a second close could hit a
// descriptor opened since); EINTR from close has released it and is no error.
// So when the lines were sent and their synchronisation begun beside the
// run (finish_writing): the failure is told at the close.
TEST_F(Files, CloseFailuresGiveIO09AfterReleasingTheFile) {
  textio::FileCalls calls = textio::file_calls();
  calls.fsync = counted_fsync;
  calls.close = counted_close;
  const textio::ScopedFileCalls replaced(calls);
  struct Case {
    int fsync_errno;
    int close_errno;
    std::string error_line;
  };
  const Case cases[] = {
      {EIO, 0, "*ERR* IO-09 system file error - Input/output error"},
      {ENOSPC, EIO, "*ERR* IO-09 system file error - disk full"},  // the first failure is told
      {0, EIO, "*ERR* IO-09 system file error - Input/output error"},
      {0, EINTR, ""},
  };
  for (const bool finished_first : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error_line + (finished_first ? ", finished first" : ""));
      close_calls = CloseCalls{0, 0, c.fsync_errno, c.close_errno};
      std::unique_ptr<OutputFile> out =
          OutputFile::open(path("results.txt"), textio::LineWrites::blocks);
      out->write_line("complete");
      if (finished_first) {
        out->finish_writing();
        EXPECT_EQ(contents("results.txt"), "complete\r\n");
      }
      if (c.error_line.empty()) {
        out->close();
      } else {
        const runtime::RunStop stop = stop_of([&] { out->close(); });
        EXPECT_EQ(stop.error_line(), c.error_line);
        EXPECT_EQ(stop.status(), runtime::kExitFailed);
      }
      out.reset();
      EXPECT_EQ(close_calls.fsyncs, 1);
      EXPECT_EQ(close_calls.closes, 1);
      EXPECT_EQ(contents("results.txt"), "complete\r\n");
    }
  }
  // Neither a device nor a file connected for reading only is synchronised.
  close_calls = CloseCalls{0, 0, EIO, 0};
  std::unique_ptr<OutputFile> device = OutputFile::open("/dev/null");
  device->write_line("discarded");
  device->close();
  ASSERT_EQ(chmod(path("results.txt").c_str(), 0444), 0);
  OutputFile::open(path("results.txt"))->close();
  EXPECT_EQ(close_calls.fsyncs, 0);
  EXPECT_EQ(close_calls.closes, 2);
}

TEST_F(Files, OpenFailuresGiveIO09WithTheReason) {
  put("plain", "x");
  struct Case {
    std::string name;
    bool output;
    std::string error_line;
  };
  const Case cases[] = {
      {"          ", true, kNoSuchFile},  // all-blank name
      {"", false, kNoSuchFile},
      {path("missing.txt"), false, kNoSuchFile},  // inputs are never created
      {path("no-dir/results.txt"), true, kNoSuchFile},
      {path("plain/results.txt"), true, kNoSuchFile},  // a file where a directory should be
      {dir_.path().string(), true, "*ERR* IO-09 system file error - Is a directory"},
      {dir_.path().string(), false, "*ERR* IO-09 system file error - Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const runtime::RunStop stop = stop_of([&] {
      if (c.output) {
        OutputFile::open(resolve_file_name(c.name));
      } else {
        InputFile::open(resolve_file_name(c.name));
      }
    });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), runtime::kExitFailed);
  }
  EXPECT_FALSE(fs::exists(path("missing.txt")));
}

// Why an input cannot be read, told before the run opens it; a FIFO with
// no writer is not opened (which would wait), nor a device.
TEST_F(Files, UnreadableFileSaysWhyAndLeavesPipesAndDevicesToTheRun) {
  put("plain", "x");
  put("locked", "x");
  fs::permissions(path("locked"), fs::perms::none);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const struct {
    std::string name;
    std::optional<std::string> why;
  } cases[] = {
      {path("plain"), std::nullopt},
      {path("fifo"), std::nullopt},
      {"/dev/null", std::nullopt},
      {"", "an empty name names no file"},
      {path("missing.txt"), "No such file or directory"},
      {path("plain/x"), "Not a directory"},
      {dir_.path().string(), "it is a folder, not a file"},
      // Root reads a file whatever its mode.
      {path("locked"),
       geteuid() == 0 ? std::nullopt : std::optional<std::string>("Permission denied")},
  };
  for (const auto& c : cases) EXPECT_EQ(textio::unreadable_file(c.name), c.why) << c.name;
}

TEST_F(Files, InputIsReadUnchangedUpToCtrlZ) {
  const std::string bytes = "1 2\r\n3 4\n\x1a trailing\r\n";
  put("traits.txt", bytes);
  std::unique_ptr<InputFile> in =
      InputFile::open(resolve_file_name(std::string(" ").append(path("traits.txt"))));
  EXPECT_EQ(in->next_line(), "1 2");
  EXPECT_EQ(in->next_line(), "3 4");
  EXPECT_EQ(in->next_line(), std::nullopt);
  EXPECT_EQ(in->line_number(), 2);
  in.reset();
  EXPECT_EQ(contents("traits.txt"), bytes);
}

TEST_F(Files, EnvironmentVariableNamesTheFile) {
  const ScopedVariable variable("MAXTRAIT_TEST_RESULTS", path("from-env.txt"));
  EXPECT_EQ(textio::resolve_file_name("  maxtrait_Test_results "), path("from-env.txt"));
  OutputFile::open(resolve_file_name("Maxtrait_test_results"))->write_line("via the environment");
  EXPECT_EQ(contents("from-env.txt"), "via the environment\r\n");
}

TEST_F(Files, ExactVariableNameWinsOverOtherCase) {
  const ScopedVariable upper("MAXTRAIT_TEST_NAME", "upper");
  const ScopedVariable lower("maxtrait_test_name", "lower");
  EXPECT_EQ(textio::resolve_file_name("maxtrait_test_name"), "lower");
  EXPECT_EQ(textio::resolve_file_name("MAXTRAIT_TEST_NAME"), "upper");
  EXPECT_EQ(textio::resolve_file_name(" plain.txt"), "plain.txt");
  EXPECT_EQ(textio::resolve_file_name("   "), "");
}

TEST_F(Files, FileIdsTellTheSameFileApart) {
  put("a.txt", "a");
  put("b.txt", "b");
  fs::create_symlink(path("a.txt"), path("link.txt"));
  const std::optional<textio::FileId> a = textio::existing_file_id(path("a.txt"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(InputFile::open(path("link.txt"))->id(), *a);
  EXPECT_EQ(OutputFile::open(resolve_file_name(std::string(" ").append(path("a.txt"))))->id(), *a);
  EXPECT_FALSE(InputFile::open(path("b.txt"))->id() == *a);
  EXPECT_EQ(textio::existing_file_id(path("missing.txt")), std::nullopt);
  EXPECT_EQ(textio::existing_file_id(resolve_file_name("   ")), std::nullopt);
}

// One run at a time: a second lock of a folder (here a second descriptor
// of this process, as another process would hold it) is refused while the
// first is held, and taken once it is gone.
TEST(FolderLock, HeldOnceAtATimeAndReleasedWhenGone) {
  const TempFolder dir("folder-lock");
  {
    const textio::FolderLock first(dir.path());
    EXPECT_EQ(first.outcome(), textio::FolderLock::Outcome::held);
    const textio::FolderLock second(dir.path());
    EXPECT_EQ(second.outcome(), textio::FolderLock::Outcome::busy);
  }
  EXPECT_EQ(textio::FolderLock(dir.path()).outcome(), textio::FolderLock::Outcome::held);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the lock leaves no file";

  // A file system that gives no lock.
  textio::FileCalls calls = textio::file_calls();
  calls.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  const textio::ScopedFileCalls refusing(calls);
  const textio::FolderLock refused(dir.path());
  EXPECT_EQ(refused.outcome(), textio::FolderLock::Outcome::refused);
  EXPECT_EQ(refused.error(), ENOLCK);
}

TEST(StaleTemporaries, OnlyThoseOfTheNamedFilesGo) {
  const TempFolder dir("stale");
  for (const char* name : {".results.txt.tmp-123", ".fitted.csv.tmp-9", ".fitted.csv.tmp-x9",
                           ".other.csv.tmp-12", "results.txt", ".results.txt.tmp-"}) {
    std::ofstream(dir / name) << "x";
  }
  textio::remove_stale_temporaries(dir.path(), {"results.txt", "fitted.csv"});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".fitted.csv.tmp-x9", ".other.csv.tmp-12",
                                            ".results.txt.tmp-", "results.txt"}));
}

/// What a watch was told, in order.
class RecordingWatch final : public textio::ReadWatch {
 public:
  void opened(const std::string& path) override { told += "opened " + path + "\n"; }
  void read(const std::string&, std::string_view bytes) override { told.append(bytes); }
  void closed(const std::string& path) override { told += "\nclosed " + path; }
  std::string told;
};

// The watch sees the bytes of an input file as they are read, and its end
// only when the reader gets there: a reading cut short has no whole file.
TEST_F(Files, AWatchSeesTheBytesReadAndTheEndOnlyOfAWholeReading) {
  put("two.txt", "1 2\n3 4\n");
  for (const bool whole : {true, false}) {
    RecordingWatch watch;
    {
      const textio::ScopedReadWatch watching(watch);
      const std::unique_ptr<InputFile> file = InputFile::open(path("two.txt"));
      ASSERT_EQ(file->next_line(), "1 2");
      if (whole) {
        ASSERT_EQ(file->next_line(), "3 4");
        ASSERT_EQ(file->next_line(), std::nullopt);
      }
    }
    EXPECT_EQ(watch.told, "opened " + path("two.txt") + "\n1 2\n3 4\n" +
                              (whole ? "\nclosed " + path("two.txt") : ""));
  }
  // Without a watch in use nothing is told.
  EXPECT_EQ(textio::read_watch(), nullptr);
}

}  // namespace
