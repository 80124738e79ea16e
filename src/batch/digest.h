#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace batch {

/// The SHA-256 of the regular file `path` in lowercase hex, read in blocks;
/// nothing, with the reason in `why`, when it cannot be read. A pipe or a
/// device is not read (it would block, or hand over other bytes than the run
/// read).
std::optional<std::string> sha256_of(const std::string& path, std::string& why);

/// The SHA-256 of `bytes` in lowercase hex; nothing when libcrypto fails.
std::optional<std::string> sha256_of_bytes(std::string_view bytes);

}  // namespace batch
