#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace runfolder {

/// The deepest nesting of arrays and objects that a JSON file of a run
/// (summary.json, a checkpoint) may have; a run writes four levels at most.
/// Deeper texts are refused before anything walks them.
inline constexpr int kMaxJsonDepth = 512;

/// A JSON file of a run, parsed: its value, or why it is none.
struct ParsedJson {
  nlohmann::ordered_json value;
  std::string problem;  ///< empty when `value` holds the text's value
};

/// `bytes` parsed as JSON. A text that is no JSON, that nests deeper than
/// kMaxJsonDepth or that holds a number beyond double precision gets the
/// reason in `problem` ("not JSON (at byte 12)").
ParsedJson parse_run_json(std::string_view bytes);

}  // namespace runfolder
