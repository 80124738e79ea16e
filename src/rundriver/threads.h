#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace rundriver {

/// The most threads a run may be given: each thread keeps its own fit
/// tables, sized to the run's states and traits.
inline constexpr int kMostThreads = 1024;

/// The number of threads the fits run on, from the value of the environment
/// variable MAXTRAIT_THREADS (null when it is not set): the whole number it
/// holds, from 1 to kMostThreads. A value that is not a whole number from 1
/// up gives `default_threads`, a larger one kMostThreads, each after one
/// warning line on `warnings`.
int thread_setting(const char* value, int default_threads, std::ostream& warnings);

/// The same as a value: the threads, and the warning (without the program's
/// name before it) when the value is not used as it is.
struct ThreadSetting {
  int threads = 1;
  std::optional<std::string> warning;
};
ThreadSetting thread_setting(const char* value, int default_threads);

}  // namespace rundriver
