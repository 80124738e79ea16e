#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "textio/content_watch.h"
#include "textio/file_calls.h"

namespace textio {

/// A file of an output folder, written under a hidden name of this process
/// (".NAME.tmp-PID") in large blocks, and given its name by place(); until
/// then the destructor removes it, so the file appears complete or not at
/// all. The calls on the descriptor go through textio::file_calls(), so a
/// test can make them fail; every failure ends the run with IO-09.
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& dir, std::string name);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& name() const { return name_; }
  /// Where the bytes go; row_done() after each row.
  std::string& buffer() { return buffer_; }
  void row_done() {
    if (buffer_.size() >= kWriteBlock) flush();
  }

  /// Writes out the buffer, then brings the file to the disk and closes it.
  void close();
  /// Writes out the buffer and starts bringing the file to the disk beside
  /// the run, for a file that takes no more bytes; close() then waits.
  void finish_writing();
  /// Gives the closed file its name, replacing any file of that name.
  void place();
  /// Tells `watch` the file's content as it is written; before the first
  /// bytes go out.
  void watch_content(ContentWatch& watch) {
    watch_ = &watch;
    watch.restart();
  }

 private:
  void flush();

  std::string name_;
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool placed_ = false;
  std::string buffer_;
  std::future<int> syncing_;  // the fsync of finish_writing()
  ContentWatch* watch_ = nullptr;
};

/// The hidden name of this process under which a file `name` of folder
/// `dir` is written before it is given its name (".NAME.tmp-PID").
std::filesystem::path temporary_path(const std::filesystem::path& dir, const std::string& name);

/// The lock of an output folder, held on the folder's own descriptor
/// (flock) from its taking to its end, so that one run at a time writes
/// there and a finished folder holds nothing but its files. The call goes
/// through textio::file_calls().
class FolderLock {
 public:
  enum class Outcome {
    held,     ///< this process holds the folder
    busy,     ///< another process holds it
    refused,  ///< the file system gives no lock (some network mounts): not held
  };
  /// Tries the lock of the existing folder `dir`, without waiting.
  explicit FolderLock(const std::filesystem::path& dir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  Outcome outcome() const { return outcome_; }
  /// The system's error number of a refused lock.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::refused;
  int error_ = 0;
};

/// Removes the temporaries (".NAME.tmp-PID", for each of `names`) that a
/// process killed while writing in `dir` left behind. Meant for a process
/// that holds the folder's lock, before it writes there.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              const std::vector<std::string>& names);

/// Brings the entries of folder `dir` (its renames) to the disk; ends the
/// run with IO-09 when it cannot.
void sync_directory(const std::filesystem::path& dir);

}  // namespace textio
