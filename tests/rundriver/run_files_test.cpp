#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "support/folder_files.h"
#include "textio/console.h"
#include "textio/line_sources.h"

namespace {

namespace fs = std::filesystem;

// Every file of a run is reached through the map, and the map sees the name
// the environment lookup gave: a harness can keep a run inside one folder
// whatever is typed.
TEST(RunFiles, MapLeadsEveryLookedUpNameIntoItsFolder) {
  const fs::path source = fs::path(MAXTRAIT_CASES) / "fit-only-obspred";
  std::string pattern = (fs::temp_directory_path() / "maxtrait-map-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::copy(source / "traits.txt", dir / "mapped-traits.txt");
  fs::copy(source / "abund.txt", dir / "mapped-abund.txt");
  // The typed "results.txt" names this variable (letter case ignored).
  ASSERT_EQ(setenv("RESULTS.TXT", "from-env.txt", 1), 0);

  textio::MemorySource typed(slurp(source / "answers.txt"), textio::SourceKind::console);
  std::ostringstream screen;
  textio::Console console(typed, screen);
  rundriver::ConsoleDialogue dialogue(console);
  rundriver::RunSettings settings;
  std::set<std::string> asked;
  settings.map_path = [&](const std::string& name) {
    asked.insert(name);
    return (dir / ("mapped-" + name)).string();
  };
  const int status = rundriver::run(console, dialogue, settings);
  unsetenv("RESULTS.TXT");

  EXPECT_EQ(status, 0);
  EXPECT_EQ(asked, (std::set<std::string>{"from-env.txt", "traits.txt", "abund.txt",
                                          "obspred.txt"}));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"mapped-from-env.txt", "mapped-traits.txt",
                                                  "mapped-abund.txt", "mapped-obspred.txt"}));
  EXPECT_EQ(slurp(dir / "mapped-from-env.txt"), slurp(source / "expected" / "results.txt"));
  EXPECT_EQ(slurp(dir / "mapped-obspred.txt"), slurp(source / "expected" / "obspred.txt"));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
