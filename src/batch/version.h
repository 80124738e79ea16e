#pragma once

#include "batch/command_line.h"

namespace batch {

/// This build's version and commit, and the instruction set its fits use
/// on this processor.
VersionInfo version_info();

}  // namespace batch
