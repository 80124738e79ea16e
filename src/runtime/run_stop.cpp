/*
 * Ends a run by throwing RunStop, with an error line or an empty one and the caller's status.
 */
#include "runtime/run_stop.h"

namespace runtime {

void error_stop(std::string_view code, std::string_view message) {
  std::string line = "*ERR* ";
  line += code;
  line += ' ';
  line += message;
  throw RunStop(std::move(line), code == "KO-05" ? kExitInterrupted : kExitFailed);
}

void stop_run(int status) { throw RunStop(std::string(), status); }

}  // namespace runtime
