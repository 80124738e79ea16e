/*
 * Writes a file under a temporary name in its target folder, then renames it, so the content
 * appears under the final name in one step. Callers may start the sync early with
 * finish_writing(); close() then collects its result, and place() comes last because it only
 * renames. Helpers lock the folder, clear leftover temporaries and sync the folder itself.
 */
#include "textio/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "textio/file_calls.h"
#include "textio/files.h"

namespace textio {

StagedFile::StagedFile(const std::filesystem::path& dir, std::string name)
    : name_(std::move(name)), final_(dir / name_), temporary_(temporary_path(dir, name_)) {
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) file_error_stop(errno);
  buffer_.reserve(kWriteBlock + kWriteBlock / 16);
}

StagedFile::~StagedFile() {
  // The background sync works on this descriptor, so it has to finish before the descriptor is
  // closed.
  if (syncing_.valid()) syncing_.wait();
  if (fd_ >= 0) file_calls().close(fd_);
  if (!placed_) ::unlink(temporary_.c_str());
}

void StagedFile::close() {
  if (fd_ < 0) return;
  // A valid `syncing_` means finish_writing() has already flushed the buffer.
  if (!syncing_.valid()) flush();
  const int fd = fd_;
  // Cleared first, so neither a second close() nor the destructor closes the same descriptor
  // again.
  fd_ = -1;
  // The first failure is the one reported: a sync error is not replaced by a later close error.
  int failure = 0;
  if (syncing_.valid()) {
    failure = syncing_.get();
  } else if (file_calls().fsync(fd) != 0) {
    failure = errno;
  }
  // On Linux the descriptor is released even when close() reports EINTR.
  if (file_calls().close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) file_error_stop(failure);
}

void StagedFile::finish_writing() {
  if (fd_ < 0 || syncing_.valid()) return;
  flush();
  syncing_ = sync_in_background(fd_);
}

void StagedFile::place() {
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) file_error_stop(errno);
  placed_ = true;
}

void StagedFile::flush() {
  std::size_t sent = 0;
  const int failure = write_all(fd_, buffer_, sent);
  // The watch receives a block only after all of it was written.
  if (failure == 0 && watch_ != nullptr) watch_->add(buffer_);
  buffer_.clear();
  if (failure != 0) file_error_stop(failure);
}

// For the name out and process 4711 this gives .out.tmp-4711. Staying in `dir` keeps the rename
// within one folder; remove_stale_temporaries() relies on this pattern.
std::filesystem::path temporary_path(const std::filesystem::path& dir, const std::string& name) {
  return dir / ("." + name + ".tmp-" + std::to_string(::getpid()));
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  int result = 0;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as busy, instead
    // of waiting.
    result = file_calls().flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    outcome_ = Outcome::held;
  } else if (errno == EWOULDBLOCK) {
    outcome_ = Outcome::busy;
  } else {
    error_ = errno;
  }
}

FolderLock::~FolderLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

// Removes matching temporaries whether or not their process still runs, so no other writer may be
// active in `dir`. Errors end the scan or skip the entry silently.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              const std::vector<std::string>& names) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    for (const std::string& name : names) {
      const std::string prefix = "." + name + ".tmp-";
      if (!entry.starts_with(prefix)) continue;
      const std::string pid = entry.substr(prefix.size());
      // Only an all-digit ending counts: .out.tmp-47a stays.
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// A rename changes the folder's entries, so it is only sure to survive a power loss once the
// folder is synced too; call this after place().
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) file_error_stop(errno);
  int failure = 0;
  if (file_calls().fsync(fd) != 0) failure = errno;
  if (file_calls().close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) file_error_stop(failure);
}

}  // namespace textio
