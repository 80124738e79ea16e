/*
 * Shows the quadrat-limit message at a console pause before stopping the run as failed.
 */
#include "rundriver/input_reports.h"

#include "runtime/run_stop.h"
#include "textio/console.h"

namespace rundriver {

void stop_at_quadrat_limit(textio::Console& console) {
  console.pause("ERROR: maximum number of quadrats is 10000");
  runtime::stop_run(runtime::kExitFailed);
}

}  // namespace rundriver
