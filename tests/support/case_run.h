#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "support/folder_files.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"

/// A case folder below tests/data (laid out as the end-to-end cases are)
/// run in this process: its files are copied into a fresh work folder, its
/// answers.txt is typed at the console, and every file name leads into the
/// work folder, which goes when the run object does.
class CaseRun {
 public:
  /// Runs `folder` (relative to tests/data) with `settings`, whose map_path
  /// is replaced; `tag` goes into the work folder's name, and `edit`, when
  /// given, may change the copied files before the run.
  CaseRun(const std::string& folder, rundriver::RunSettings settings, const std::string& tag = "",
          const std::function<void(const std::filesystem::path&)>& edit = {})
      : source_(std::filesystem::path(std::getenv("MAXTRAIT_TEST_DATA")) / folder),
        work_("case-" + source_.filename().string() + "-" + tag) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(source_)) {
      const std::string name = entry.path().filename();
      if (name != "expected" && name != "answers.txt") fs::copy(entry.path(), work_ / name);
    }
    if (edit) edit(work_.path());
    ScriptedConsole screen(slurp(source_ / "answers.txt"));
    rundriver::ConsoleDialogue dialogue(screen.console);
    settings.map_path = [this](const std::string& name) { return (work_ / name).string(); };
    status_ = rundriver::run(screen.console, dialogue, settings);
    console_ = screen.out.str();
  }

  int status() const { return status_; }
  const std::string& console() const { return console_; }
  /// The case's own folder, with answers.txt and expected/.
  const std::filesystem::path& source() const { return source_; }
  /// Where the run's files are.
  const std::filesystem::path& work() const { return work_.path(); }

 private:
  std::filesystem::path source_;
  TempFolder work_;
  int status_ = -1;
  std::string console_;
};
