#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "textio/line_io.h"
#include "textio/read_watch.h"

namespace textio {

/// Where a source's lines come from; it decides what code 26 (Ctrl-Z) means.
enum class SourceKind { console, file };

/// Cuts a byte stream into input lines: split at LF, a CR just before the LF
/// dropped, the line cut after 1024 characters, a last line without LF kept.
/// Code 26 in a file ends the data (the line it ends still counts); on the
/// console a line holding it ends the input. Derived sources supply bytes.
class ByteLineSource : public LineSource {
 public:
  std::optional<std::string> next_line() final;
  long line_number() const final { return line_number_; }
  /// What code 26 means in this source.
  SourceKind kind() const { return kind_; }

 protected:
  explicit ByteLineSource(SourceKind kind) : kind_(kind) {}
  /// The next bytes of the input; empty once the input has ended.
  virtual std::string_view more_bytes() = 0;

 private:
  SourceKind kind_;
  std::string_view pending_;  // received bytes not yet cut into lines
  bool ended_ = false;
  long line_number_ = 0;
};

/// Lines from bytes held in memory: scripted console input and test files.
class MemorySource final : public ByteLineSource {
 public:
  MemorySource(std::string bytes, SourceKind kind)
      : ByteLineSource(kind), bytes_(std::move(bytes)) {}

 private:
  std::string_view more_bytes() override;

  std::string bytes_;
  bool handed_out_ = false;
};

/// Lines read with read(2) from a descriptor it does not own. As a console
/// source, a keyboard interrupt during the wait for input ends the run with
/// KO-05 at once. A failing read ends the run with IO-09 and the reason.
class FdSource final : public ByteLineSource {
 public:
  /// `watched`, if given, is handed every block read.
  FdSource(int fd, SourceKind kind, WatchedRead* watched = nullptr)
      : ByteLineSource(kind), fd_(fd), watched_(watched) {}

 private:
  std::string_view more_bytes() override;

  int fd_;
  WatchedRead* watched_;
  std::array<char, 4096> buffer_;
};

}  // namespace textio
