#pragma once

#include <string>

namespace runtime {

/// A command line that cannot run, found before anything is written: the
/// one line that says why, which the command prints after "maxtrait: ",
/// with status 2.
struct Refusal {
  std::string line;
  bool usage = true;  ///< the usage line follows: not for a path that cannot be used
};

}  // namespace runtime
