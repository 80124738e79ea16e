#include <cstdlib>
#include <string>

#include "cluster/job.h"

namespace cluster {
namespace {

/// The variables a launcher sets for each process it starts, by their
/// rank's name: Open MPI's, then PMIx's and PMI's (srun, MPICH, Intel MPI).
constexpr const char* kRankVariables[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};

}  // namespace

std::optional<int> launched_rank() {
  for (const char* name : kRankVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    char* end = nullptr;
    const long rank = std::strtol(value, &end, 10);
    if (*end == '\0' && rank >= 0 && rank < (1L << 30)) return static_cast<int>(rank);
  }
  return std::nullopt;
}

bool launched_by_mpi() { return launched_rank().has_value(); }

bool available() {
#ifdef MAXTRAIT_WITH_MPI
  return true;
#else
  return false;
#endif
}

#ifndef MAXTRAIT_WITH_MPI
std::unique_ptr<Job> Job::join() { return nullptr; }
#endif

}  // namespace cluster
