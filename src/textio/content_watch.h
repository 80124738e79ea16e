#pragma once

#include <string_view>

namespace textio {

/// Told what an output file holds as it is written: restart() when the file
/// is empty (made, or cut at its first line), then every part of its content
/// in order, as it goes to the system. A file whose write fails tells no
/// more.
class ContentWatch {
 public:
  virtual ~ContentWatch() = default;
  virtual void restart() = 0;
  virtual void add(std::string_view bytes) = 0;
};

}  // namespace textio
