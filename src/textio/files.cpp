#include "textio/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "textio/file_calls.h"

// Verbatim: the error texts ("*ERR* IO-09 system file error - ...", IO-30)
// are the program's own; never corrected.

namespace textio {
namespace {

// The system's calls unless a test has put others in place, which it does
// while no file is being written: reading them needs no lock.
constinit FileCalls calls_in_use{::write, ::ftruncate, ::fsync, ::close, ::flock};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The listed texts are the ones users of the program know; every other
// system error keeps the platform's own text.
std::string reason_for(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return "No such file or directory";
    case EACCES:
    case EPERM:
      return "Permission denied";
    case ENXIO:
    case ENODEV:
      return "No such device";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case ENOSPC:
    case EDQUOT:
      return "disk full";
    default:
      return std::strerror(errnum);
  }
}

FileId id_of(const struct stat& status) { return FileId{status.st_dev, status.st_ino}; }

// Status of a freshly opened descriptor; a directory cannot be a unit.
struct stat status_of_opened(int fd) {
  struct stat status {};
  int failure = 0;
  if (fstat(fd, &status) != 0) {
    failure = errno;
  } else if (S_ISDIR(status.st_mode)) {
    failure = EISDIR;
  }
  if (failure != 0) {
    ::close(fd);
    file_error_stop(failure);
  }
  return status;
}

}  // namespace

const FileCalls& file_calls() { return calls_in_use; }

std::future<int> sync_in_background(int fd) {
  const auto sync = [fd] { return calls_in_use.fsync(fd) == 0 ? 0 : errno; };
  try {
    return std::async(std::launch::async, sync);
  } catch (const std::system_error&) {
    std::promise<int> done;
    done.set_value(sync());
    return done.get_future();
  }
}

int write_all(int fd, std::string_view bytes, std::size_t& sent) {
  while (sent < bytes.size()) {
    const ssize_t n = calls_in_use.write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress has no room left.
    return n < 0 ? errno : ENOSPC;
  }
  return 0;
}

ScopedFileCalls::ScopedFileCalls(const FileCalls& calls) : previous_(calls_in_use) {
  calls_in_use = calls;
}

ScopedFileCalls::~ScopedFileCalls() { calls_in_use = previous_; }

std::string resolve_file_name(std::string_view typed) {
  const std::size_t first = typed.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::string_view name = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  std::optional<std::string_view> match;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view variable_name = variable.substr(0, equals);
    if (variable_name == name) return std::string(variable.substr(equals + 1));
    if (!match && same_ignoring_case(variable_name, name)) match = variable.substr(equals + 1);
  }
  return std::string(match.value_or(name));
}

void file_error_stop(int errnum) {
  runtime::error_stop("IO-09", "system file error - " + reason_for(errnum));
}

std::optional<FileId> existing_file_id(const std::string& name) {
  struct stat status {};
  if (name.empty() || ::stat(name.c_str(), &status) != 0) return std::nullopt;
  return id_of(status);
}

std::unique_ptr<InputFile> InputFile::open(const std::string& name) {
  if (name.empty()) file_error_stop(ENOENT);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) file_error_stop(errno);
  const struct stat status = status_of_opened(fd);
  return std::unique_ptr<InputFile>(new InputFile(name, fd, id_of(status)));
}

InputFile::~InputFile() { ::close(fd_); }

std::unique_ptr<OutputFile> OutputFile::open(const std::string& name, LineWrites writes) {
  if (name.empty()) file_error_stop(ENOENT);
  // Write protection is read from the mode bits rather than from a failing
  // open: running as root, open() would grant write access anyway.
  struct stat existing {};
  bool read_only = false;
  int fd = -1;
  if (::stat(name.c_str(), &existing) == 0) {
    read_only = (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    fd = ::open(name.c_str(), (read_only ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY);
  } else if (errno == ENOENT) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } else {
    file_error_stop(errno);
  }
  if (fd < 0) file_error_stop(errno);
  const struct stat status = status_of_opened(fd);
  return std::unique_ptr<OutputFile>(
      new OutputFile(fd, id_of(status), S_ISREG(status.st_mode), read_only, writes));
}

OutputFile::~OutputFile() {
  if (syncing_.valid()) syncing_.wait();
  if (fd_ >= 0) calls_in_use.close(fd_);
}

void OutputFile::check_writable() const {
  if (read_only_) runtime::error_stop("IO-30", "i/o operation not consistent with file attributes");
}

void OutputFile::write_line(std::string_view line) {
  gather(line);
  gathered_.append("\r\n");
  if (writes_ == LineWrites::each || gathered_.size() >= kWriteBlock) send();
  runtime::act_on_interrupt();
}

void OutputFile::write_lines(std::string_view lines) {
  if (lines.empty()) return;
  if (writes_ == LineWrites::each) {
    LineSink::write_lines(lines);
    return;
  }
  gather(lines);
  if (gathered_.size() >= kWriteBlock) send();
  runtime::act_on_interrupt();
}

void OutputFile::gather(std::string_view lines) {
  assert(fd_ >= 0);
  check_writable();
  // After a failed write the file ends with its last complete line: a later
  // line would leave a gap, or a hole where the taken-back part was.
  if (failure_ != 0) file_error_stop(failure_);
  // The cut waits for the first line so that a run which never writes here
  // leaves an existing file as it found it.
  if (regular_ && !cut_) {
    if (calls_in_use.ftruncate(fd_, 0) != 0) {
      failure_ = errno;
      file_error_stop(failure_);
    }
    cut_ = true;
    if (watch_ != nullptr) watch_->restart();
  }
  gathered_.append(lines);
}

void OutputFile::send() {
  std::size_t sent = 0;
  const int failure = write_all(fd_, gathered_, sent);
  if (failure != 0) {
    failure_ = failure;
    // Take back the part of a line that did go out, so the file still ends
    // after its last complete line.
    const std::size_t last = sent == 0 ? std::string::npos : gathered_.rfind('\n', sent - 1);
    const std::size_t complete = last == std::string::npos ? 0 : last + 1;
    length_ += static_cast<off_t>(complete);
    if (regular_) static_cast<void>(calls_in_use.ftruncate(fd_, length_));
    gathered_.clear();
    file_error_stop(failure_);
  }
  length_ += static_cast<off_t>(gathered_.size());
  if (watch_ != nullptr) watch_->add(gathered_);
  gathered_.clear();
}

void OutputFile::close() {
  if (fd_ < 0) return;
  int failure = 0;
  if (!gathered_.empty() && failure_ == 0) {
    try {
      send();
    } catch (const runtime::RunStop&) {
      failure = failure_;
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (syncing_.valid()) {
    const int synced = syncing_.get();
    if (failure == 0) failure = synced;
  } else if (regular_ && !read_only_ && calls_in_use.fsync(fd) != 0 && failure == 0) {
    failure = errno;
  }
  // On Linux the descriptor is released even when close() reports EINTR.
  if (calls_in_use.close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) file_error_stop(failure);
}

void OutputFile::finish_writing() {
  if (fd_ < 0 || syncing_.valid()) return;
  if (!gathered_.empty() && failure_ == 0) send();
  if (regular_ && !read_only_ && failure_ == 0) syncing_ = sync_in_background(fd_);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, int& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    failure = errno;
    return std::nullopt;
  }
  struct stat status {};
  const bool stated = ::fstat(fd, &status) == 0;
  if (!stated || !S_ISREG(status.st_mode)) {
    failure = stated ? kNotARegularFile : errno;
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  std::vector<char> block(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<std::string> unusable_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return "an empty name names no folder";
  std::filesystem::path at = dir;
  for (;;) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return "it is not a folder";
      break;
    }
    if (errno != ENOENT) return std::string(std::strerror(errno));
    if (::lstat(at.c_str(), &status) == 0) return "a symbolic link to nothing";
    // The folder will be made beneath the nearest one that exists.
    std::filesystem::path parent = at.parent_path();
    at = parent.empty() || parent == at ? std::filesystem::path(".") : parent;
  }
  // Root passes the mode bits, but not a file system mounted read-only.
  if (::access(at.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<std::string> unreadable_file(const std::filesystem::path& path) {
  if (path.empty()) return "an empty name names no file";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

std::string read_failure_text(int failure) {
  return failure == kNotARegularFile ? "it is not a regular file" : std::strerror(failure);
}

}  // namespace textio
