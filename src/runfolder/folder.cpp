/*
 * Binds a run's data files to its summary.json by their SHA-256, and prepares an output folder for
 * a new run. `file_digests` makes the records that `unlike_summary` later compares with the files
 * on disk. For a run that writes, `lock_folder` comes before `clear_folder`, which deletes files
 * and so needs the folder to itself.
 */
#include "runfolder/folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "runfolder/digest.h"
#include "runfolder/names.h"
#include "runfolder/notes.h"
#include "runfolder/reader.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/printable.h"

namespace runfolder {

namespace fs = std::filesystem;

Json file_digests(const fs::path& dir, const std::vector<std::string>& names,
                  const std::map<std::string, std::string>& written) {
  Json files = Json::array();
  for (const std::string& name : names) {
    // A digest taken while the file was written saves reading it again; the entries keep the order
    // of `names` either way.
    if (const auto known = written.find(name); known != written.end()) {
      files.push_back(Json{{"name", name}, {"sha256", known->second}});
      continue;
    }
    std::string why;
    const std::optional<std::string> digest = sha256_of((dir / name).string(), why);
    if (!digest) {
      runtime::error_stop(
          "IO-09", "system file error - " + textio::printable((dir / name).string()) + ": " + why);
    }
    files.push_back(Json{{"name", name}, {"sha256", *digest}});
  }
  return files;
}

std::optional<std::string> unlike_summary(const fs::path& dir, const Json& summary,
                                          const std::vector<std::string>& required) {
  const std::string where = " in " + textio::printable(dir.string());
  const auto not_described = [&](const std::string& name, const std::string& why) {
    return textio::printable(name) + where + " is not the file its " + kSummaryFile +
           " describes: " + why;
  };
  const auto found = summary.is_object() ? summary.find("files") : summary.end();
  const bool recorded = summary.is_object() && found != summary.end();
  if (!recorded) {
    // A summary without records passes only when the caller requires no file; otherwise the first
    // required one is reported.
    if (required.empty()) return std::nullopt;
    return not_described(required.front(), "the summary records no SHA-256 of its files");
  }
  if (!found->is_array()) return std::string(kSummaryFile) + where + " lists no files";
  // The list for a test also covers a fit's files, so one list serves both. A name outside it is
  // refused before it is joined to `dir`, so no other path is opened.
  const std::vector<std::string> known = data_file_names(true);
  std::vector<std::string> seen;
  for (const Json& entry : *found) {
    const auto name = entry.is_object() ? entry.find("name") : entry.end();
    const auto sha256 = entry.is_object() ? entry.find("sha256") : entry.end();
    // The order of these tests matters: an iterator is compared with `end()` before it is
    // dereferenced, and the type is known before `get` is called.
    if (!entry.is_object() || name == entry.end() || !name->is_string() || sha256 == entry.end() ||
        !sha256->is_string() ||
        std::find(known.begin(), known.end(), name->get<std::string>()) == known.end()) {
      return std::string(kSummaryFile) + where + " lists a file that is no data file of a run";
    }
    const std::string file = name->get<std::string>();
    std::string why;
    const std::optional<std::string> digest = sha256_of((dir / file).string(), why);
    // A recorded file that is gone or unreadable counts as unlike the summary, with the system's
    // reason.
    if (!digest) return not_described(file, why);
    if (*digest != sha256->get<std::string>()) {
      return not_described(file, "its SHA-256 differs (the file was changed or replaced)");
    }
    seen.push_back(file);
  }
  // Checked after the recorded files, so a changed file is reported before one that has no record.
  for (const std::string& name : required) {
    if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
      return not_described(name, "the summary records no SHA-256 of it");
    }
  }
  return std::nullopt;
}

std::optional<std::string> unlike_summary(const fs::path& dir) {
  try {
    const Summary summary = read_summary(dir);
    return unlike_summary(dir, summary.root());
  } catch (const FolderError&) {
    // Only `FolderError` is taken as nothing to compare; other exceptions pass through.
    return std::nullopt;
  }
}

std::optional<std::string> lock_folder(std::optional<textio::FolderLock>& lock, const fs::path& dir,
                                       const std::string& shown, Notes& notes) {
  std::error_code error;
  // A lock object already present makes a repeated call do nothing, which also keeps the warning
  // below from being given twice.
  if (lock || !fs::is_directory(dir, error)) return std::nullopt;
  switch (lock.emplace(dir).outcome()) {
    case textio::FolderLock::Outcome::held:
      break;
    case textio::FolderLock::Outcome::busy:
      return shown +
             " is in use by another run of maxtrait, which holds its lock; wait until "
             "it ends, or give another folder";
    case textio::FolderLock::Outcome::refused:
      notes.warn("the file system gives no lock of " + shown + " (" + std::strerror(lock->error()) +
                 "): nothing keeps another run from writing there at the same time");
      break;
  }
  return std::nullopt;
}

void clear_folder(const fs::path& dir, const std::vector<std::string>& names) {
  textio::remove_stale_temporaries(dir, names);
  std::error_code error;
  // `fs::remove` gives false without an error when there was no summary, so the directory is
  // synced only after a real removal.
  if (fs::remove(dir / kSummaryFile, error)) textio::sync_directory(dir);
  // A summary that could not be removed must not stay beside the files of a new run, so its error
  // code goes to `file_error_stop`.
  if (error) textio::file_error_stop(error.value());
}

}  // namespace runfolder
