#pragma once

#include <sstream>
#include <string>

#include "textio/console.h"
#include "textio/line_sources.h"

/// A console with no typed input, so every pause returns at once; what the
/// routines showed is left in `shown()`.
class TestConsole {
 public:
  textio::Console& get() { return console_; }
  std::string shown() const { return out_.str(); }

 private:
  textio::MemorySource in_{"", textio::SourceKind::console};
  std::ostringstream out_;
  textio::Console console_{in_, out_};
};
