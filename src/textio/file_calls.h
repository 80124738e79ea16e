#pragma once

#include <sys/types.h>

#include <cstddef>
#include <future>
#include <string_view>

namespace textio {

/// The system calls an output file makes on its open descriptor. They are the
/// system's own unless a test puts others in their place, to watch them or to
/// make them fail as a real disk seldom does.
struct FileCalls {
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*close)(int fd);
  /// On an output folder's own descriptor, to hold it for one run.
  int (*flock)(int fd, int operation);
};

/// Bytes an output written in blocks gathers before one write.
inline constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

/// Hands `bytes` to the system through file_calls().write, again after an
/// interrupted or partial write; `sent` counts the bytes that went out.
/// Returns 0, or the error number of a write that failed (ENOSPC for one
/// that made no progress).
int write_all(int fd, std::string_view bytes, std::size_t& sent);

/// The calls in use: the system's, or those of the innermost ScopedFileCalls.
const FileCalls& file_calls();

/// Brings the file of `fd` to the disk through file_calls().fsync on a
/// thread of its own, beside the caller's work (on the caller's thread when
/// no thread can be started); the future gives 0 or the error number. The
/// descriptor stays open until it is ready.
std::future<int> sync_in_background(int fd);

/// Puts other calls in place for its lifetime, then the previous ones back.
/// Meant for tests; nothing may be writing output files meanwhile.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(const FileCalls& calls);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  FileCalls previous_;
};

}  // namespace textio
