#include "batch/diagnostics.h"

#include <ostream>

#include "textio/printable.h"

namespace batch {

void Diagnostics::clear_progress() {
  if (!bar_shown_) return;
  // Back to the start of the line, and erase it.
  err_ << "\r\x1b[K";
  err_.flush();
  bar_shown_ = false;
}

void Diagnostics::line(std::string_view text) {
  clear_progress();
  // Names and values from the inputs (a trait, a site, a path) may hold
  // control characters: none reaches the terminal, nor ends the line early.
  err_ << textio::printable(text) << '\n';
  err_.flush();
}

void Diagnostics::warn(std::string text) {
  line("maxtrait: warning: " + text);
  // Moved only after the line above has copied it.
  warnings_.push_back(std::move(text));
}

void Diagnostics::progress(std::string_view bar) {
  if (terminal_) {
    err_ << "\r\x1b[K" << bar;
    bar_shown_ = true;
  } else {
    err_ << bar << '\n';
  }
  err_.flush();
}

}  // namespace batch
