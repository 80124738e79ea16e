#include "textio/line_sources.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/capacity.h"
#include "runtime/interrupt.h"
#include "textio/files.h"

namespace textio {
namespace {

constexpr char kEndOfData = 26;  // Ctrl-Z, the DOS end-of-file mark
constexpr std::size_t kLineLimit = cap::kMaxLineLength;

}  // namespace

std::optional<std::string> ByteLineSource::next_line() {
  if (ended_) return std::nullopt;
  // One character beyond the limit is kept so that a CR in position 1025,
  // just before the LF, can still be told apart from line content.
  std::string line;
  std::size_t raw_length = 0;
  char last = 0;
  bool holds_end_mark = false;
  bool at_line_feed = false;
  const auto keep = [&](const char* bytes, std::size_t count) {
    raw_length += count;
    last = bytes[count - 1];
    if (line.size() <= kLineLimit) {
      line.append(bytes, std::min(count, kLineLimit + 1 - line.size()));
    }
  };
  for (;;) {
    if (pending_.empty()) {
      pending_ = more_bytes();
      if (pending_.empty()) {
        ended_ = true;
        break;
      }
    }
    // The bytes up to the next line feed or end mark are the line's.
    std::size_t run = 0;
    while (run < pending_.size() && pending_[run] != '\n' && pending_[run] != kEndOfData) ++run;
    if (run > 0) keep(pending_.data(), run);
    if (run == pending_.size()) {
      pending_ = {};
      continue;
    }
    const char c = pending_[run];
    pending_.remove_prefix(run + 1);
    if (c == '\n') {
      at_line_feed = true;
      break;
    }
    if (kind_ == SourceKind::file) {
      ended_ = true;
      break;
    }
    holds_end_mark = true;
    keep(&c, 1);
  }
  if (!at_line_feed && raw_length == 0) return std::nullopt;
  if (holds_end_mark) {
    ended_ = true;
    return std::nullopt;
  }
  if (at_line_feed && last == '\r' && raw_length <= kLineLimit + 1) line.pop_back();
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  ++line_number_;
  return line;
}

std::string_view MemorySource::more_bytes() {
  if (handed_out_) return {};
  handed_out_ = true;
  return bytes_;
}

std::string_view FdSource::more_bytes() {
  for (;;) {
    if (kind() == SourceKind::console) {
      runtime::wait_for_input(fd_);
    } else {
      // A line of a file may be endless (a device): each block is a place
      // to stop.
      runtime::poll_interrupt();
    }
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n >= 0) {
      const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(n));
      if (watched_ != nullptr) watched_->read(bytes);
      return bytes;
    }
    if (errno != EINTR) file_error_stop(errno);
    if (kind() == SourceKind::console) runtime::act_on_interrupt();
  }
}

}  // namespace textio
