/*
 * Names the build from its macros, and the instruction set from the kernel that
 * maxent::best_kernel() picks.
 */
#include "batch/version.h"

#include "batch/commit.h"
#include "maxent/itscale.h"

namespace batch {

VersionInfo version_info() {
  VersionInfo info;
  info.version = MAXTRAIT_VERSION;
  info.commit = MAXTRAIT_COMMIT;
  info.instruction_set =
      maxent::best_kernel() == maxent::Kernel::avx2 ? "AVX2" : "x86-64 baseline (SSE2)";
  return info;
}

}  // namespace batch
