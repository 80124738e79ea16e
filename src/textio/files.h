#pragma once

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "textio/content_watch.h"
#include "textio/file_calls.h"
#include "textio/line_io.h"
#include "textio/line_sources.h"
#include "textio/read_watch.h"

namespace textio {

/// The name a typed file name opens: the text without its leading and
/// trailing blanks, or the value of the environment variable of that name
/// (letter case ignored, an exact match preferred).
std::string resolve_file_name(std::string_view typed);

/// Ends the run with "*ERR* IO-09 system file error - " and the reason for
/// the system error number `errnum`.
[[noreturn]] void file_error_stop(int errnum);

/// Which file a descriptor reaches, so that two names of one file are seen
/// to be the same.
struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// The identity of the file `name` (a name already looked up) leads to, or
/// nothing when there is no such file (yet).
std::optional<FileId> existing_file_id(const std::string& name);

/// The failure of read_file_bytes for a name that leads to no regular file
/// (a device, a FIFO, a folder), beside the system's error numbers.
inline constexpr int kNotARegularFile = -1;

/// The bytes of the regular file `path`, read whole; nothing, with the
/// system's error number (or kNotARegularFile) in `failure`, when it cannot
/// be read. A FIFO is not waited for, and an endless device not read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, int& failure);

/// The reason for a `failure` of read_file_bytes ("No such file or
/// directory", "it is not a regular file").
std::string read_failure_text(int failure);

/// Why the folder `dir` can neither be made nor written into, if it cannot:
/// the system's reason ("Read-only file system", "File name too long",
/// "Too many levels of symbolic links"), or "an empty name names no folder",
/// "a symbolic link to nothing", "it is not a folder". Looks at `dir`, or
/// at the nearest folder above it that exists, without making anything.
std::optional<std::string> unusable_folder(const std::filesystem::path& dir);

/// Why the input file `path` cannot be read, if it cannot: the system's
/// reason ("No such file or directory", "Permission denied"), or "an empty
/// name names no file", "it is a folder, not a file". A regular file is
/// opened for reading and closed again; a FIFO or a device is not opened
/// (that would wait for a writer, or take what it holds).
std::optional<std::string> unreadable_file(const std::filesystem::path& path);

/// An input file, opened for reading only; a missing file is an error.
class InputFile final : public LineSource {
 public:
  /// Opens the file `name` (a name already looked up); ends the run with IO-09
  /// and the system's reason when it cannot (a missing file is not created).
  static std::unique_ptr<InputFile> open(const std::string& name);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::optional<std::string> next_line() override { return source_.next_line(); }
  long line_number() const override { return source_.line_number(); }
  /// The file that was opened, whatever name reached it.
  FileId id() const { return id_; }

 private:
  InputFile(const std::string& name, int fd, FileId id)
      : fd_(fd), id_(id), watched_(name), source_(fd, SourceKind::file, &watched_) {}

  int fd_;
  FileId id_;
  WatchedRead watched_;
  FdSource source_;
};

/// How an output file hands its lines to the system.
enum class LineWrites : std::uint8_t {
  each,    ///< every line with one write(2) as it is complete (the dialogue)
  blocks,  ///< blocks of complete lines of kWriteBlock bytes or more (batch runs)
};

/// An output file. Opening leaves an existing file as it is; the first line
/// written cuts it to empty, and the lines go to the system one write(2) a
/// line or a block of complete lines at a time, so the file always holds
/// complete lines only: with LineWrites::each exactly those written, with
/// blocks those up to the last block, and all of them once closed. Devices
/// and pipes are written but never cut or synchronised. The calls on the
/// open descriptor go through file_calls() (textio/file_calls.h).
class OutputFile final : public LineSink {
 public:
  /// Opens or creates the file `name` (a name already looked up); ends the
  /// run with IO-09 and the system's reason when it can do neither. A file
  /// whose mode has no write bit is connected for reading only.
  static std::unique_ptr<OutputFile> open(const std::string& name,
                                          LineWrites writes = LineWrites::each);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Appends the line and CR LF. A file connected for reading only ends the
  /// run with IO-30; a failing write with IO-09 and the reason (after
  /// taking back the part of a line that went out), and so does every later
  /// line, which is not written.
  void write_line(std::string_view line) override;
  /// With LineWrites::blocks, gathers the lines together (an interrupt is
  /// acted on once after them); with each, writes them one by one.
  void write_lines(std::string_view lines) override;
  /// Ends the run with IO-30 when the file is connected for reading only,
  /// as its first write would.
  void check_writable() const;
  /// Writes the lines still gathered, brings the lines to the disk and
  /// closes the file; a failure ends the run with IO-09 and the reason. The
  /// file is closed even then.
  void close();
  /// Writes the lines still gathered and starts bringing them to the disk
  /// beside the run, for a file that takes no more lines; close() then
  /// waits for them. A failing write ends the run as write_line's does.
  void finish_writing();
  /// Tells `watch` the file's content as it is written, from its cut on;
  /// before the first line.
  void watch_content(ContentWatch& watch) { watch_ = &watch; }
  /// The file that was opened, whatever name reached it.
  FileId id() const { return id_; }
  /// False for a device or pipe, which is neither cut nor synchronised.
  bool regular() const { return regular_; }

 private:
  OutputFile(int fd, FileId id, bool regular, bool read_only, LineWrites writes)
      : fd_(fd), id_(id), regular_(regular), read_only_(read_only), writes_(writes) {}

  /// Gathers `lines` (complete, with their CR LF) after the checks of
  /// every write, handing them to the system as `writes_` says.
  void gather(std::string_view lines);
  /// Hands the gathered lines to the system.
  void send();

  int fd_;
  FileId id_;
  bool regular_;
  bool read_only_;
  LineWrites writes_;
  std::string gathered_;  // complete lines not yet handed to the system
  bool cut_ = false;
  off_t length_ = 0;          // bytes of complete lines in the file
  int failure_ = 0;           // the error of the write that failed, if one did
  std::future<int> syncing_;  // the fsync of finish_writing()
  ContentWatch* watch_ = nullptr;
};

}  // namespace textio
