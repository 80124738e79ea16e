/*
 * Turns a chunk's results and a test's identity into flat strings of bytes, and such bytes back
 * into values. The writing side appends each value's memory as it stands; the reading side takes
 * the values in the same order off the front of a view that shrinks with each one. Bytes that do
 * not fit the layout give nothing rather than a partial result.
 */
#include "cluster/chunk_bytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace cluster {
namespace {

/// The head of a chunk's bytes; then the statistics, then the fits.
struct Head {
  std::int32_t first_run;
  std::int32_t failed_run;  ///< 0: none
  std::int32_t failed_position;
  std::int32_t statistics;
  std::int64_t fits;
};

/// One fit in the bytes.
struct Fit {
  // Widest member first: 8 + 4 + 2 + 2 fill 16 bytes, so no padding goes into the message.
  double constraint_error;
  std::int32_t passes;
  std::int16_t cap_reached;
  std::int16_t status;  ///< maxent::FitStatus
};

// Copies the object's own memory, so T must be trivially copyable; a string goes through put_text.
template <class T>
void put(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// On too few bytes, leaves both arguments as they were. The copy is by memcpy because the view's
// start need not be aligned for T.
template <class T>
bool take(std::string_view& bytes, T& value) {
  if (bytes.size() < sizeof value) return false;
  std::memcpy(&value, bytes.data(), sizeof value);
  bytes.remove_prefix(sizeof value);
  return true;
}

/// A text of the bytes: its size, then its bytes.
void put_text(std::string& bytes, const std::string& text) {
  put(bytes, static_cast<std::uint64_t>(text.size()));
  bytes += text;
}

bool take_text(std::string_view& bytes, std::string& text) {
  std::uint64_t size = 0;
  // The size is held against what is left after its own 8 bytes, before remove_prefix, which must
  // not go past the end.
  if (!take(bytes, size) || size > bytes.size()) return false;
  text.assign(bytes.substr(0, size));
  bytes.remove_prefix(size);
  return true;
}

}  // namespace

std::string chunk_bytes(const analysis::ChunkResult& chunk) {
  std::string bytes;
  // With 2 statistics and 3 fits: 24 + 8 + 48 = 80 bytes.
  bytes.reserve(sizeof(Head) + chunk.statistics.size() * sizeof(float) +
                chunk.fits.size() * sizeof(Fit));
  put(bytes, Head{chunk.first_run, chunk.failed_run.value_or(0), chunk.failed_position,
                  static_cast<std::int32_t>(chunk.statistics.size()),
                  static_cast<std::int64_t>(chunk.fits.size())});
  for (const float s : chunk.statistics) put(bytes, s);
  for (const analysis::FitSummary& f : chunk.fits) {
    put(bytes, Fit{f.constraint_error, f.passes, static_cast<std::int16_t>(f.cap_reached ? 1 : 0),
                   static_cast<std::int16_t>(f.status)});
  }
  return bytes;
}

std::optional<analysis::ChunkResult> chunk_of(std::string_view bytes) {
  Head head{};
  if (!take(bytes, head) || head.statistics < 0 || head.fits < 0 ||
      bytes.size() != static_cast<std::size_t>(head.statistics) * sizeof(float) +
                          static_cast<std::size_t>(head.fits) * sizeof(Fit)) {
    return std::nullopt;
  }
  analysis::ChunkResult chunk;
  chunk.first_run = head.first_run;
  if (head.failed_run > 0) chunk.failed_run = head.failed_run;
  chunk.failed_position = head.failed_position;
  chunk.statistics.resize(static_cast<std::size_t>(head.statistics));
  for (float& s : chunk.statistics) take(bytes, s);
  chunk.fits.resize(static_cast<std::size_t>(head.fits));
  for (analysis::FitSummary& f : chunk.fits) {
    Fit fit{};
    take(bytes, fit);
    // One status out of range refuses the whole chunk, fits already read included.
    if (fit.status < 0 || fit.status > static_cast<std::int16_t>(maxent::FitStatus::pass_cap)) {
      return std::nullopt;
    }
    f = {fit.passes, fit.cap_reached != 0, fit.constraint_error,
         static_cast<maxent::FitStatus>(fit.status)};
  }
  return chunk;
}

std::string identity_bytes(const TestIdentity& identity) {
  std::string bytes;
  for (const auto& [name, value] : identity) {
    put_text(bytes, name);
    put_text(bytes, value);
  }
  return bytes;
}

std::optional<TestIdentity> identity_of(std::string_view bytes) {
  TestIdentity identity;
  // No count is stored: the entries run to the end of the bytes, so empty bytes give an empty
  // identity, and a name without its value gives nothing.
  while (!bytes.empty()) {
    std::pair<std::string, std::string> entry;
    if (!take_text(bytes, entry.first) || !take_text(bytes, entry.second)) return std::nullopt;
    identity.push_back(std::move(entry));
  }
  return identity;
}

}  // namespace cluster
