/*
 * Builds the JSON values of a run folder's files and collects the names of those that JSON cannot
 * hold unchanged. `JsonValues` gathers these names while values are made, and `warn` reports them
 * together and empties both lists.
 */
#include "runfolder/json_values.h"

#include <algorithm>
#include <ctime>

#include "maxent/solver.h"
#include "runfolder/names.h"
#include "runfolder/notes.h"

namespace runfolder {
namespace {

constexpr std::size_t kNamesShown = 5;  // value names listed in one warning

bool valid_utf8(const std::string& text) {
  // Pure ASCII is valid UTF-8, so the usual text is accepted without the cost of a trial dump.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return true;
  // nlohmann's own check, so that what it would refuse is what is warned about.
  try {
    static_cast<void>(Json(text).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Seven names give the first five, parted by commas, and then " and 2 more".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kNamesShown) {
    text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return text;
}

}  // namespace

Json fit_statuses_json(const std::array<std::int64_t, 4>& counts) {
  Json j;
  for (const maxent::FitStatus status : maxent::kFitStatuses) {
    // The status's own value is the index, so `counts` must be ordered by the enum, whatever the
    // order of `kFitStatuses`.
    j[maxent::status_name(status)] = counts[static_cast<std::size_t>(status)];
  }
  return j;
}

std::string utc_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // A four-digit year makes 20 characters and the closing null, well within the buffer.
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, n);
}

Json JsonValues::text(const std::string& value, std::string name) {
  // Only the name is noted; the value keeps its bad bytes until the dump replaces them.
  if (!valid_utf8(value)) bad_text_.push_back(std::move(name));
  return Json(value);
}

void JsonValues::warn(Notes& notes) {
  if (!nonfinite_.empty()) {
    notes.warn(std::string(kSummaryFile) + ": " + std::to_string(nonfinite_.size()) +
               (nonfinite_.size() == 1 ? " value is" : " values are") +
               " not finite and written as null: " + listed(nonfinite_));
  }
  if (!bad_text_.empty()) {
    notes.warn(std::string(kSummaryFile) +
               ": text that is not valid UTF-8 has its bad bytes replaced by U+FFFD in " +
               listed(bad_text_));
  }
  nonfinite_.clear();
  bad_text_.clear();
}

}  // namespace runfolder
