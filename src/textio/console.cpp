#include "textio/console.h"

#include <ostream>

#include "runtime/interrupt.h"

namespace textio {

void Console::write_line(std::string_view line) {
  out_ << line << "\r\n";
  out_.flush();
  runtime::act_on_interrupt();
}

void Console::pause(std::string_view message) {
  out_ << message;
  out_.flush();
  // Whatever was typed before ENTER is not looked at; an input that has
  // ended (no ENTER can come any more) lets the run go on at once.
  static_cast<void>(in_.next_line());
  runtime::act_on_interrupt();
}

}  // namespace textio
