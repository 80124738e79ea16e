#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runfolder/json_values.h"
#include "textio/staged_file.h"

namespace runfolder {

class Notes;

/// summary.json's "files": the name and the SHA-256 of each of `names` in
/// `dir`, as they are now: from `written` (the digests of the files this
/// run wrote, by name, as it wrote them), else read from the file. Ends the
/// run with IO-09 when one cannot be read.
Json file_digests(const std::filesystem::path& dir, const std::vector<std::string>& names,
                  const std::map<std::string, std::string>& written = {});

/// The first file of `dir` that is not the one `summary` (its summary.json)
/// describes, told as "NAME in DIR is not ...: why"; nothing when every file
/// it records matches and every one of `required` is recorded. A summary
/// that records no files (an earlier maxtrait's) has nothing to check.
std::optional<std::string> unlike_summary(const std::filesystem::path& dir, const Json& summary,
                                          const std::vector<std::string>& required = {});

/// The same for the summary.json in `dir`; nothing when there is none or it
/// cannot be read as a JSON object, which its readers then tell.
std::optional<std::string> unlike_summary(const std::filesystem::path& dir);

/// Takes the lock of the output folder `dir` (named `shown` in messages)
/// into `lock` when `dir` is a folder, to hold for the run: the line that
/// refuses the run when another run holds it; nothing when this run holds
/// it, when there is no folder yet, or when its file system gives no lock
/// (one warning then).
std::optional<std::string> lock_folder(std::optional<textio::FolderLock>& lock,
                                       const std::filesystem::path& dir, const std::string& shown,
                                       Notes& notes);

/// Makes the locked folder `dir` ready for a run that writes `names` there:
/// removes the temporaries a killed run left and any earlier summary.json,
/// whose removal is brought to the disk before any file is written, so the
/// folder holds a summary only once every file beside it is this run's.
void clear_folder(const std::filesystem::path& dir, const std::vector<std::string>& names);

}  // namespace runfolder
