#include <exception>
#include <iostream>

#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "textio/console.h"
#include "textio/interrupt.h"
#include "textio/line_sources.h"
#include "textio/run_stop.h"

int main() {
  try {
    textio::install_interrupt_handler();
    textio::FdSource typed(0, textio::SourceKind::console);
    textio::Console console(typed, std::cout);
    rundriver::ConsoleDialogue dialogue(console);
    return rundriver::run(console, dialogue);
  } catch (const std::exception& e) {
    std::cerr << "maxtrait: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "maxtrait: internal error\n";
  }
  return textio::kExitFailed;
}
