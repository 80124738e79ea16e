// maxtrait with its fits done by the solver named on the command line, for
// the end-to-end timing (time_runs.sh): the same dialogue on the console,
// the same threads (MAXTRAIT_THREADS) and the same bytes as the program.
//
// usage: solver_run scaling|plain

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "analysis/in_order.h"
#include "maxent/solver.h"
#include "rundriver/console_dialogue.h"
#include "rundriver/run.h"
#include "rundriver/threads.h"
#include "runtime/interrupt.h"
#include "runtime/run_stop.h"
#include "textio/console.h"
#include "textio/line_sources.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc == 2 ? argv[1] : "";
  if (kind != "scaling" && kind != "plain") {
    std::fprintf(stderr, "usage: solver_run scaling|plain\n");
    return 2;
  }
  try {
    runtime::install_interrupt_handler();
    rundriver::RunSettings settings;
    settings.execution.threads = rundriver::thread_setting(std::getenv("MAXTRAIT_THREADS"),
                                                           analysis::machine_threads(), std::cerr);
    settings.execution.solver =
        kind == "plain" ? maxent::SolverKind::plain_scaling : maxent::SolverKind::scaling;
    textio::FdSource typed(0, textio::SourceKind::console);
    textio::Console console(typed, std::cout);
    rundriver::ConsoleDialogue dialogue(console);
    return rundriver::run(console, dialogue, settings);
  } catch (const std::exception& e) {
    std::cerr << "solver_run: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "solver_run: internal error\n";
  }
  return runtime::kExitFailed;
}
