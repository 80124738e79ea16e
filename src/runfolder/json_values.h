#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace runfolder {

class Notes;

/// The JSON of a run folder's files, keys in the order they are set.
using Json = nlohmann::ordered_json;

/// Counts of fits by status (indexed by maxent::FitStatus), each status
/// named: {"converged": ..., "boundary": ..., "not_converged": ...,
/// "pass_cap": ...}.
Json fit_statuses_json(const std::array<std::int64_t, 4>& counts);

/// "2026-12-23T22:49:48Z".
std::string utc_text(std::chrono::system_clock::time_point when);

/// The values of summary.json, noting those it cannot hold as they are:
/// numbers that are not finite (written as null) and texts that are not
/// UTF-8 (whose bad bytes the dump replaces), for one warning each.
class JsonValues {
 public:
  /// `value`, or null when it is not finite; `name` is its place in the
  /// file, or a callable that makes it (only then).
  template <class Name>
  Json number(double value, Name&& name) {
    if (std::isfinite(value)) return Json(value);
    if constexpr (std::is_invocable_v<Name>) {
      nonfinite_.push_back(name());
    } else {
      nonfinite_.emplace_back(name);
    }
    return Json(nullptr);
  }
  /// `value`, whose bytes that are not UTF-8 the dump replaces.
  Json text(const std::string& value, std::string name);
  /// One warning for the values written as null, one for the texts whose
  /// bytes are replaced; then starts again.
  void warn(Notes& notes);

 private:
  std::vector<std::string> nonfinite_;
  std::vector<std::string> bad_text_;
};

}  // namespace runfolder
