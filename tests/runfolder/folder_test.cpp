// The output folder's lock as a run takes it, and the check of a folder's
// files against the digests its summary.json records.
#include "runfolder/folder.h"

#include <sys/file.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/diagnostics.h"
#include "support/temp_folder.h"
#include "textio/file_calls.h"

namespace {

namespace fs = std::filesystem;

// Takes one folder through the outcomes of lock_folder: a returned text is a refusal that should
// end the run, while nullopt lets the run go on, with or without a lock held.
TEST(FolderLockOfARun, RefusesAFolderInUseAndWarnsWhereThereIsNoLock) {
  const TempFolder dir("folder-lock-run");
  std::ostringstream err;
  batch::Diagnostics diagnostics(err, false);
  std::optional<textio::FolderLock> missing;
  EXPECT_EQ(runfolder::lock_folder(missing, dir / "none", "--out none", diagnostics), std::nullopt);
  EXPECT_FALSE(missing) << "no folder yet: nothing to lock";

  // Stays engaged during the next call, so that one meets a lock in force. flock ties a lock to
  // the opened file, not to the process, which is why two holders in one test process can stand
  // for two runs.
  std::optional<textio::FolderLock> held;
  EXPECT_EQ(runfolder::lock_folder(held, dir.path(), "--out d", diagnostics), std::nullopt);
  std::optional<textio::FolderLock> second;
  EXPECT_EQ(runfolder::lock_folder(second, dir.path(), "--out d", diagnostics),
            "--out d is in use by another run of maxtrait, which holds its lock; wait until it "
            "ends, or give another folder");
  // The refusal comes back as the returned text alone; nothing has been written to the stream by
  // now, so the text compared at the end is the third attempt's own.
  EXPECT_TRUE(err.str().empty()) << err.str();
  // Gives the lock up, so that just the replaced flock below can stand in the way of the next
  // attempt.
  held.reset();

  // Starts from a copy of the calls in force and changes flock alone; opening and closing the
  // folder still work as before.
  textio::FileCalls calls = textio::file_calls();
  calls.flock = [](int, int) {
    errno = EOPNOTSUPP;
    return -1;
  };
  // In force from here to the end of the test, so the two attempts above used the system's own
  // flock.
  const textio::ScopedFileCalls refusing(calls);
  std::optional<textio::FolderLock> unlocked;
  EXPECT_EQ(runfolder::lock_folder(unlocked, dir.path(), "--out d", diagnostics), std::nullopt);
  EXPECT_EQ(err.str(),
            "maxtrait: warning: the file system gives no lock of --out d (Operation not "
            "supported): nothing keeps another run from writing there at the same time\n");
}

TEST(FilesOfASummary, EachIsCheckedAgainstItsRecordedDigest) {
  const TempFolder dir("folder-files");
  std::ofstream(dir / "fitted.csv") << "position\n";
  std::ofstream(dir / "runs.csv") << "run,statistic\n";
  // The records come in the order of the names given, which the indexes 0 and 1 below rely on.
  const runfolder::Json files =
      runfolder::file_digests(dir.path(), std::vector<std::string>{"fitted.csv", "runs.csv"});
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0]["sha256"], "7d9f3cb85a59decae01c543e454bc9c3eee44d03b8e8404739626b931a7a875b")
      << "the SHA-256 of \"position\\n\"";
  const std::string where = " in " + dir.path().string();
  struct Case {
    const char* name;
    runfolder::Json summary;
    // Names that the summary must record. Files it records are checked whether named here or not:
    // "one changed" requires none and still expects runs.csv to be told.
    std::vector<std::string> required;
    std::optional<std::string> unlike;
  };
  // Keeps the true record of fitted.csv and changes just the digest of runs.csv, so the answer has
  // to pass over the first file and name the second.
  const runfolder::Json changed =
      runfolder::Json::array({files[0], {{"name", "runs.csv"}, {"sha256", std::string(64, '0')}}});
  // A summary without a files list passes as long as no file is required; with fitted.csv required
  // it is refused. The entry "../traits.txt" is refused for its name, in other words than
  // diagnostics.csv, which is a fitting name but was not written to this folder.
  const Case cases[] = {
      {"all match", {{"files", files}}, {"fitted.csv"}, std::nullopt},
      {"an earlier summary without files", runfolder::Json::object(), {}, std::nullopt},
      {"one changed",
       {{"files", changed}},
       {},
       "runs.csv" + where +
           " is not the file its summary.json describes: its SHA-256 differs (the file was "
           "changed or replaced)"},
      {"one required but not recorded",
       {{"files", runfolder::Json::array({files[1]})}},
       {"fitted.csv"},
       "fitted.csv" + where +
           " is not the file its summary.json describes: the summary records no SHA-256 of it"},
      {"required without files",
       runfolder::Json::object(),
       {"fitted.csv"},
       "fitted.csv" + where +
           " is not the file its summary.json describes: the summary records no SHA-256 of its "
           "files"},
      {"one missing",
       {{"files", runfolder::Json::array({{{"name", "diagnostics.csv"}, {"sha256", "00"}}})}},
       {},
       "diagnostics.csv" + where +
           " is not the file its summary.json describes: No such file or directory"},
      {"a name that is no data file",
       {{"files", runfolder::Json::array({{{"name", "../traits.txt"}, {"sha256", "00"}}})}},
       {},
       "summary.json" + where + " lists a file that is no data file of a run"},
      {"files not a list",
       {{"files", "fitted.csv"}},
       {},
       "summary.json" + where + " lists no files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runfolder::unlike_summary(dir.path(), c.summary, c.required), c.unlike) << c.name;
  }
}

}  // namespace
