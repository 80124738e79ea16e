#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/run_share.h"
#include "cluster/job.h"

namespace cluster {

/// The bytes of a chunk's results in a message between the processes of a
/// job (which all run this build on x86-64: the numbers keep their bits).
std::string chunk_bytes(const analysis::ChunkResult& chunk);

/// The chunk of `bytes`; nothing when they are not one.
std::optional<analysis::ChunkResult> chunk_of(std::string_view bytes);

/// The bytes of a test's identity in a message, and the identity of such
/// bytes (nothing when they are not one).
std::string identity_bytes(const TestIdentity& identity);
std::optional<TestIdentity> identity_of(std::string_view bytes);

}  // namespace cluster
