#include "textio/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/run_stop_capture.h"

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
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "maxtrait-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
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
  const textio::RunStop early = stop_of([&] { out->check_writable(); });
  EXPECT_EQ(early.error_line(), kIO30);
  const textio::RunStop stop = stop_of([&] { out->write_line("new"); });
  EXPECT_EQ(stop.error_line(), kIO30);
  EXPECT_EQ(stop.status(), textio::kExitFailed);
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
  const textio::RunStop stop = stop_of([&] { out->write_line("no room"); });
  EXPECT_EQ(stop.error_line(), "*ERR* IO-09 system file error - disk full");
  EXPECT_EQ(stop.status(), textio::kExitFailed);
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
      {dir_.string(), true, "*ERR* IO-09 system file error - Is a directory"},
      {dir_.string(), false, "*ERR* IO-09 system file error - Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const textio::RunStop stop = stop_of([&] {
      if (c.output) {
        OutputFile::open(resolve_file_name(c.name));
      } else {
        InputFile::open(resolve_file_name(c.name));
      }
    });
    EXPECT_EQ(stop.error_line(), c.error_line);
    EXPECT_EQ(stop.status(), textio::kExitFailed);
  }
  EXPECT_FALSE(fs::exists(path("missing.txt")));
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
  EXPECT_EQ(OutputFile::open(resolve_file_name(std::string(" ").append(path("a.txt"))))->id(),
            *a);
  EXPECT_FALSE(InputFile::open(path("b.txt"))->id() == *a);
  EXPECT_EQ(textio::existing_file_id(path("missing.txt")), std::nullopt);
  EXPECT_EQ(textio::existing_file_id(resolve_file_name("   ")), std::nullopt);
}

}  // namespace
