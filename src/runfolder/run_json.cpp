#include "runfolder/run_json.h"

namespace runfolder {
namespace {

/// Thrown from the parser's callback to stop at the first level too deep.
struct TooDeep {};

}  // namespace

ParsedJson parse_run_json(std::string_view bytes) {
  using Json = nlohmann::ordered_json;
  ParsedJson parsed;
  // The callback sees each array and object open with the depth of its
  // parent, before the parser goes into it.
  const Json::parser_callback_t bounded = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    parsed.value = Json::parse(bytes, bounded);
  } catch (const TooDeep&) {
    parsed.problem =
        "a run's JSON: it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  } catch (const Json::parse_error& e) {
    parsed.problem = "JSON (at byte " + std::to_string(e.byte) + ")";
  } catch (const Json::out_of_range&) {
    parsed.problem = "a run's JSON: it holds a number beyond double precision";
  } catch (const Json::exception&) {
    parsed.problem = "JSON";
  }
  return parsed;
}

}  // namespace runfolder
