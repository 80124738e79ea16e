#pragma once

#include <string>
#include <string_view>

namespace textio {

/// What the readers of input files hand on as they read: each file opened,
/// every block of its bytes as read(2) gives it, and its end, so that a run
/// can take the digest of exactly the bytes it read.
class ReadWatch {
 public:
  virtual ~ReadWatch() = default;
  /// The file `path` is opened, to be read from its start.
  virtual void opened(const std::string& path) = 0;
  /// The next bytes read from it.
  virtual void read(const std::string& path, std::string_view bytes) = 0;
  /// It is read to its end and closed.
  virtual void closed(const std::string& path) = 0;
};

/// The watch in use: none, or that of the innermost ScopedReadWatch.
ReadWatch* read_watch();

/// Puts `watch` in use for its lifetime, then the previous one back.
class ScopedReadWatch {
 public:
  explicit ScopedReadWatch(ReadWatch& watch);
  ~ScopedReadWatch();
  ScopedReadWatch(const ScopedReadWatch&) = delete;
  ScopedReadWatch& operator=(const ScopedReadWatch&) = delete;

 private:
  ReadWatch* previous_;
};

/// An input file's reading as the watch sees it: opened when made, every
/// block read handed on, and the end told once its reader reaches the end
/// of the file. A reader that stops before the end (on an error, or once it
/// has the records it needs) leaves the watch without the file whole.
class WatchedRead {
 public:
  /// `path` is read from its start; the watch is the one in use now.
  explicit WatchedRead(std::string path);
  /// Bytes read from the file: the end of the file when there are none.
  void read(std::string_view bytes);

 private:
  std::string path_;
  ReadWatch* watch_;
  bool ended_ = false;
};

}  // namespace textio
