#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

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
  /// Gives the closed file its name, replacing any file of that name.
  void place();

 private:
  void flush();

  std::string name_;
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool placed_ = false;
  std::string buffer_;
};

/// The hidden name of this process under which a file `name` of folder
/// `dir` is written before it is given its name (".NAME.tmp-PID").
std::filesystem::path temporary_path(const std::filesystem::path& dir, const std::string& name);

/// Brings the entries of folder `dir` (its renames) to the disk; ends the
/// run with IO-09 when it cannot.
void sync_directory(const std::filesystem::path& dir);

}  // namespace textio
