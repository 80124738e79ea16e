#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "textio/content_watch.h"
#include "textio/read_watch.h"

namespace runfolder {

/// The SHA-256 of the regular file `path` in lowercase hex, read in blocks;
/// nothing, with the reason in `why`, when it cannot be read. A pipe or a
/// device is not read (it would block, or hand over other bytes than the run
/// read).
std::optional<std::string> sha256_of(const std::string& path, std::string& why);

/// The SHA-256 of `bytes` in lowercase hex; nothing when libcrypto fails.
std::optional<std::string> sha256_of_bytes(std::string_view bytes);

/// The SHA-256 of an output file's content, taken from the bytes as the
/// file is written (a textio::ContentWatch), so that the file need not be
/// read again: summary.json's digests of large outputs.
class ContentDigest final : public textio::ContentWatch {
 public:
  ContentDigest();
  ~ContentDigest() override;
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  void restart() override;
  void add(std::string_view bytes) override;
  /// The digest of the content told, in lowercase hex, once; nothing when
  /// the file never told where its content starts, or libcrypto failed.
  std::optional<std::string> take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The SHA-256 of each input file of a run as the run read it: of the bytes
/// handed over as they were read, from the file's opening to its end. A
/// file read again has the digest of its last whole reading.
class InputReads final : public textio::ReadWatch {
 public:
  InputReads();
  ~InputReads() override;
  InputReads(const InputReads&) = delete;
  InputReads& operator=(const InputReads&) = delete;

  void opened(const std::string& path) override;
  void read(const std::string& path, std::string_view bytes) override;
  void closed(const std::string& path) override;

  /// The digest of the last whole reading of `path` in lowercase hex;
  /// nothing when it was not read whole.
  std::optional<std::string> digest(const std::string& path) const;

 private:
  struct Reading;
  std::map<std::string, std::unique_ptr<Reading>> reading_;
  std::map<std::string, std::string> read_;
};

}  // namespace runfolder
