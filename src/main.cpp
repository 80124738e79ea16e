/*
 * Chooses between two front ends by the argument count: a batch run when there are arguments,
 * otherwise a dialogue on standard input. Either one's return value becomes the exit status, and
 * an exception that reaches main is reported on standard error and gives kExitFailed.
 */
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/in_order.h"
#include "batch/batch_run.h"
#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "rundriver/threads.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "textio/console.h"
#include "textio/line_sources.h"

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      // A command line: the batch front end, which never reads the console.
      runtime::install_interrupt_handler(true);
      // Copies the program name too, so the first real argument is at index 1.
      const std::vector<std::string> arguments(argv, argv + argc);
      return batch::batch_main(arguments, {std::cout, std::cerr, isatty(2) == 1});
    }
    runtime::install_interrupt_handler();
    rundriver::RunSettings settings;
    settings.execution.threads = rundriver::thread_setting(std::getenv("MAXTRAIT_THREADS"),
                                                           analysis::machine_threads(), std::cerr);
    // Descriptor 0 feeds the console, which in turn serves the dialogue, so the three are declared
    // in that order.
    textio::FdSource typed(0, textio::SourceKind::console);
    textio::Console console(typed, std::cout);
    rundriver::ConsoleDialogue dialogue(console);
    return rundriver::run(console, dialogue, settings);
  } catch (const std::exception& e) {
    std::cerr << "maxtrait: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "maxtrait: internal error\n";
  }
  return runtime::kExitFailed;
}
