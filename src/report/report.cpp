#include "report/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/p_value.h"
#include "report/markup.h"
#include "report/plots.h"
#include "report/run_json.h"
#include "runtime/run_stop.h"
#include "tables/csv_table.h"
#include "textio/files.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace report {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keys in the order of the file

// The files of the run that the report is made from.
constexpr const char* kSummary = "summary.json";
constexpr const char* kMultipliers = "multipliers.csv";
constexpr const char* kFitted = "fitted.csv";
constexpr const char* kDiagnostics = "diagnostics.csv";

constexpr std::size_t kQuadratRows = 2000;  // rows of the quadrat table at most
constexpr double kMissThreshold = 1e-3;     // the warnings' constraint error
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The first schema of summary.json whose test carries its p-value and the
// runs at or above D; earlier tests drew a permutation for every quadrat.
constexpr std::int64_t kPValueSchema = 2;

// ---------------------------------------------------------------------------
// Text

/// A number in the shortest text that reads back to it; a value that is a
/// single-precision number (as most values of a run are) in the shortest
/// text that reads back to that single. "—" for a value that is not finite
/// (null in summary.json, an empty cell in a table).
std::string exact(double value) {
  if (!std::isfinite(value)) return "\xE2\x80\x94";
  char text[32];
  const auto single = static_cast<float>(value);
  const std::to_chars_result end = static_cast<double>(single) == value
                                       ? std::to_chars(text, text + sizeof text, single)
                                       : std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

/// `value` in `digits` significant digits; "—" when it is not finite.
std::string digits(double value, int significant) {
  if (!std::isfinite(value)) return "\xE2\x80\x94";
  char text[40];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, significant);
  return std::string(text, end.ptr);
}

std::string percent(double fraction) {
  if (!std::isfinite(fraction)) return "\xE2\x80\x94";
  return digits(100.0 * fraction, 3) + "\xC2\xA0%";
}

/// An argument of the command line as a POSIX shell would need it typed.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// ---------------------------------------------------------------------------
// Errors

[[noreturn]] void not_a_run_file(const fs::path& dir, std::string_view file,
                                 std::string_view problem) {
  runtime::error_stop("MT-17", std::string(file) + " in " + textio::printable(dir.string()) +
                                   " is not " + std::string(problem));
}

// ---------------------------------------------------------------------------
// summary.json

/// The values of summary.json, each looked up with the name of its place,
/// so that a key that is missing or of another kind ends the run naming it.
class Summary {
 public:
  /// From the text of the summary.json of the run in `dir`.
  Summary(const fs::path& dir, std::string_view bytes) : dir_(dir) {
    ParsedJson parsed = parse_run_json(bytes);
    if (!parsed.problem.empty()) not_a_run_file(dir, kSummary, parsed.problem);
    root_ = std::move(parsed.value);
    if (!root_.is_object()) not_a_run_file(dir, kSummary, "a run's summary: it is no JSON object");
  }

  const Json& root() const { return root_; }

  /// The member `key` of the object `parent` (whose place is `where`).
  const Json& at(const Json& parent, std::string_view where, const char* key) const {
    const auto found = parent.find(key);
    if (found == parent.end()) lacks(join(where, key));
    return *found;
  }
  const Json& object(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    if (!value.is_object()) wrong(join(where, key), "an object");
    return value;
  }
  const Json& array(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    if (!value.is_array()) wrong(join(where, key), "an array");
    return value;
  }
  /// `value`, which must be an object.
  const Json& object(const Json& value, std::string_view where) const {
    if (!value.is_object()) wrong(where, "an object");
    return value;
  }
  /// An object, or nothing for null.
  const Json* object_or_null(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    if (value.is_null()) return nullptr;
    if (!value.is_object()) wrong(join(where, key), "an object or null");
    return &value;
  }
  std::string text(const Json& value, std::string_view where) const {
    if (!value.is_string()) wrong(where, "a text");
    return value.get<std::string>();
  }
  std::string text(const Json& parent, std::string_view where, const char* key) const {
    return text(at(parent, where, key), join(where, key));
  }
  /// A text, or empty for null.
  std::string text_or_null(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    return value.is_null() ? std::string() : text(value, join(where, key));
  }
  /// A number; NaN for null (a value that was not finite).
  double number(const Json& value, std::string_view where) const {
    if (value.is_null()) return kNaN;
    if (!value.is_number()) wrong(where, "a number or null");
    return value.get<double>();
  }
  double number(const Json& parent, std::string_view where, const char* key) const {
    return number(at(parent, where, key), join(where, key));
  }
  std::int64_t integer(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > kMaxInteger)) {
      wrong(join(where, key), "a whole number of 64 bits");
    }
    return value.get<std::int64_t>();
  }
  /// A count of states or quadrats: a whole number from 0 to what a run can
  /// hold (32 bits).
  std::int64_t count(const Json& parent, std::string_view where, const char* key) const {
    const std::int64_t value = integer(parent, where, key);
    if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
      wrong(join(where, key), "a count a run can hold (0 to 2147483647)");
    }
    return value;
  }
  bool boolean(const Json& parent, std::string_view where, const char* key) const {
    const Json& value = at(parent, where, key);
    if (!value.is_boolean()) wrong(join(where, key), "true or false");
    return value.get<bool>();
  }
  /// An array of numbers, null elements as NaN.
  std::vector<double> numbers(const Json& parent, std::string_view where, const char* key) const {
    const Json& list = array(parent, where, key);
    std::vector<double> values;
    values.reserve(list.size());
    const std::string place = join(where, key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      values.push_back(number(list[i], place + "[" + std::to_string(i) + "]"));
    }
    return values;
  }

 private:
  static std::string join(std::string_view where, const char* key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + key;
  }
  [[noreturn]] void lacks(const std::string& name) const {
    not_a_run_file(dir_, kSummary, "a run's summary: it has no " + name);
  }
  [[noreturn]] void wrong(std::string_view name, const char* kind) const {
    not_a_run_file(dir_, kSummary, "a run's summary: its " + std::string(name) + " is not " + kind);
  }

  static constexpr auto kMaxInteger = std::uint64_t{std::numeric_limits<std::int64_t>::max()};

  fs::path dir_;
  Json root_;
};

/// The runs among `statistics` whose statistic is D or above, as a test
/// counts them; none when D or a statistic is not finite, since
/// summary.json writes such a value as null, and a null may have been an
/// infinity above D as well as a NaN.
std::optional<std::int64_t> runs_at_least(std::span<const double> statistics, double D) {
  if (!std::isfinite(D)) return std::nullopt;
  std::int64_t count = 0;
  for (const double s : statistics) {
    if (!std::isfinite(s)) return std::nullopt;
    if (s >= D) ++count;
  }
  return count;
}

/// A trait of the model, as summary.json names it.
struct ModelTrait {
  std::int64_t column = 0;
  std::string name;  ///< empty when the traits have no names
  bool tested = false;
  std::string label() const { return name.empty() ? "trait " + std::to_string(column) : name; }
};

// ---------------------------------------------------------------------------
// The CSV files

/// The path of the file `name` of the run in `dir`, which must not be a
/// device or a FIFO (an endless or a blocking read); a missing file is left
/// to the reader, which names the reason.
std::string regular_file(const fs::path& dir, const char* name) {
  const fs::path path = dir / name;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    not_a_run_file(dir, name, "a regular file");
  }
  return path.string();
}

/// A CSV file of the run, read row by row, its columns found by the names
/// of its header. A stop of the table reader (a quote that never closes)
/// and a cell that is not what the run writes end the run with MT-17.
class RunTable {
 public:
  /// The columns asked for are `columns`, which the file must have, then
  /// `later`, which runs of earlier versions did not write.
  RunTable(const fs::path& dir, const char* name, std::initializer_list<const char*> columns,
           std::initializer_list<const char*> later = {})
      : dir_(dir), name_(name), file_(regular_file(dir, name), name, tables::Separator::comma) {
    if (!read(header_)) not_a_run_file(dir_, name_, "a table a run writes: it has no header");
    const auto index_of = [&](const char* column) {
      const auto found = std::find(header_.cells.begin(), header_.cells.end(), column);
      return found == header_.cells.end() ? kAbsent
                                          : static_cast<std::size_t>(found - header_.cells.begin());
    };
    for (const char* column : columns) {
      index_.push_back(index_of(column));
      if (index_.back() == kAbsent) {
        not_a_run_file(dir_, name_,
                       std::string("a table a run writes: its header has no column ") + column);
      }
    }
    for (const char* column : later) index_.push_back(index_of(column));
  }

  /// Whether the file has the k-th column asked for (one of `later`).
  bool has(std::size_t k) const { return index_[k] != kAbsent; }

  /// The next row; false at the end.
  bool next() {
    if (!read(row_)) return false;
    if (row_.cells.size() != header_.cells.size()) {
      problem("line " + std::to_string(row_.line) + " has " + std::to_string(row_.cells.size()) +
              " cells where its header has " + std::to_string(header_.cells.size()));
    }
    return true;
  }

  long line() const { return row_.line; }
  /// The cell of the k-th column asked for.
  const std::string& cell(std::size_t k) const { return row_.cells[index_[k]]; }
  bool empty(std::size_t k) const { return cell(k).empty(); }
  /// A number; NaN for an empty cell (a value that was not finite).
  double number(std::size_t k) const {
    if (empty(k)) return kNaN;
    try {
      return tables::double_cell(place(k), cell(k));
    } catch (const runtime::RunStop&) {
      bad_cell(k, "a number");
    }
  }
  std::int64_t integer(std::size_t k) const {
    std::int64_t value = 0;
    const std::string& text = cell(k);
    const std::from_chars_result end =
        std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end.ec != std::errc() || end.ptr != text.data() + text.size()) {
      bad_cell(k, "a whole number");
    }
    return value;
  }
  /// How a fit ended, from the name of its status.
  FitEnd fit_end(std::size_t k) const {
    const std::string& text = cell(k);
    if (text == "converged") return FitEnd::converged;
    if (text == "boundary") return FitEnd::edge;
    if (text == "not_converged" || text == "pass_cap") return FitEnd::not_converged;
    bad_cell(k, "the status of a fit");
  }
  /// true or false; false for an empty cell (a fit that was not made).
  bool flag(std::size_t k) const {
    const std::string& text = cell(k);
    if (text == "true") return true;
    if (text.empty() || text == "false") return false;
    bad_cell(k, "true or false");
  }

  [[noreturn]] void problem(const std::string& text) const {
    not_a_run_file(dir_, name_, "a table a run writes: " + text);
  }

 private:
  bool read(tables::Row& row) {
    try {
      return file_.next(row);
    } catch (const runtime::RunStop& stop) {
      // "*ERR* MT-14 <what> <path> line L: ..." without its code and file.
      const std::string prefix =
          "*ERR* MT-14 " + file_.what() + " " + textio::printable(file_.path()) + " ";
      const std::string& line = stop.error_line();
      if (!line.starts_with(prefix)) throw;
      problem(line.substr(prefix.size()));
    }
  }
  tables::CellPlace place(std::size_t k) const { return {file_, row_.line, index_[k] + 1}; }
  [[noreturn]] void bad_cell(std::size_t k, const char* kind) const {
    problem("line " + std::to_string(row_.line) + " column " + std::to_string(index_[k] + 1) +
            " holds " + textio::quoted(cell(k), 40) + ", not " + kind);
  }

  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

  fs::path dir_;
  const char* name_;
  tables::TableFile file_;
  tables::Row header_;
  tables::Row row_;
  std::vector<std::size_t> index_;
};

/// What the report shows of one quadrat in its table.
struct QuadratRow {
  std::int64_t position = 0;
  std::string quadrat;
  bool reference = false;  ///< the run made a reference fit (conditioning traits)
  std::int64_t reference_passes = 0;
  double reference_error = kNaN;
  std::int64_t full_passes = 0;
  double full_error = kNaN;
  bool capped = false;
  double share_tested = kNaN;
};

/// The fit diagnostics of every quadrat: the plots' data, and the table's
/// rows of the first quadrats.
struct Diagnostics {
  FitQuality quality;
  std::vector<FitEnd> full_fits;  ///< how each quadrat's full fit ended
  std::vector<std::int64_t> positions;
  std::vector<QuadratRow> rows;
};

Diagnostics read_diagnostics(const fs::path& dir) {
  enum : std::size_t {
    kPosition,
    kQuadrat,
    kRefPasses,
    kRefCap,
    kRefError,
    kFullPasses,
    kFullCap,
    kFullError,
    kShareTested,
    kFullStatus
  };
  RunTable table(dir, kDiagnostics,
                 {"position", "quadrat", "reference_passes", "reference_cap_reached",
                  "reference_constraint_error", "full_passes", "full_cap_reached",
                  "full_constraint_error", "share_tested"},
                 {"full_status"});
  Diagnostics d;
  d.quality.threshold = kMissThreshold;
  while (table.next()) {
    QuadratRow row;
    row.position = table.integer(kPosition);
    // Without conditioning traits there is no reference fit: its cells are empty.
    row.reference = !table.empty(kRefPasses);
    if (row.reference) {
      row.reference_passes = table.integer(kRefPasses);
      row.reference_error = table.number(kRefError);
    }
    row.full_passes = table.integer(kFullPasses);
    row.full_error = table.number(kFullError);
    row.capped = table.flag(kRefCap) || table.flag(kFullCap);
    // The larger error; a fit whose error is not a number makes the quadrat's so.
    double worst = row.full_error;
    if (row.reference && !std::isnan(worst)) {
      worst = std::isnan(row.reference_error) ? kNaN : std::max(worst, row.reference_error);
    }
    d.quality.worst_error.push_back(worst);
    d.quality.flagged.push_back(row.capped);
    // Runs that did not record how a fit ended: one at its cap did not converge.
    d.full_fits.push_back(table.has(kFullStatus)
                              ? table.fit_end(kFullStatus)
                              : (table.flag(kFullCap) ? FitEnd::not_converged : FitEnd::converged));
    d.positions.push_back(row.position);
    if (d.rows.size() < kQuadratRows) {
      row.quadrat = table.cell(kQuadrat);
      row.share_tested = table.number(kShareTested);
      d.rows.push_back(std::move(row));
    }
  }
  return d;
}

/// The multipliers of every quadrat, by model trait; λ0 of the first quadrats.
struct Multipliers {
  std::vector<TraitMultipliers> traits;
  bool per_sd = false;  ///< the file gives them per standard deviation too
  std::vector<std::int64_t> positions;
  std::vector<double> lambda0;  ///< of the first kQuadratRows quadrats
};

Multipliers read_multipliers(const fs::path& dir, const std::vector<ModelTrait>& model) {
  enum : std::size_t { kPosition, kTrait, kMultiplier, kPerSd };
  RunTable table(dir, kMultipliers, {"position", "trait", "multiplier"}, {"multiplier_per_sd"});
  Multipliers m;
  m.per_sd = table.has(kPerSd);
  for (const ModelTrait& t : model) m.traits.push_back({t.label(), t.tested, {}, {}});
  // Each quadrat's rows: λ0 (trait 0), then the model's traits in order.
  std::size_t next_trait = model.size() + 1;
  while (table.next()) {
    const std::int64_t position = table.integer(kPosition);
    const std::int64_t trait = table.integer(kTrait);
    if (m.positions.empty() || position != m.positions.back()) {
      if (next_trait != model.size() + 1) {
        table.problem("quadrat position " + std::to_string(m.positions.back()) + " has " +
                      std::to_string(next_trait) + " multipliers where the model has " +
                      std::to_string(model.size() + 1));
      }
      m.positions.push_back(position);
      next_trait = 0;
    }
    if (next_trait > model.size()) {
      table.problem("line " + std::to_string(table.line()) + " is a multiplier more than the " +
                    std::to_string(model.size() + 1) + " of the model");
    }
    const std::int64_t expected = next_trait == 0 ? 0 : model[next_trait - 1].column;
    if (trait != expected) {
      table.problem("line " + std::to_string(table.line()) + " has trait " + std::to_string(trait) +
                    " where the model's multiplier " + std::to_string(next_trait) +
                    " is that of trait " + std::to_string(expected));
    }
    const double value = table.number(kMultiplier);
    if (next_trait == 0) {
      if (m.lambda0.size() < kQuadratRows) m.lambda0.push_back(value);
    } else {
      m.traits[next_trait - 1].values.push_back(value);
      if (m.per_sd) m.traits[next_trait - 1].per_sd.push_back(table.number(kPerSd));
    }
    ++next_trait;
  }
  if (!m.positions.empty() && next_trait != model.size() + 1) {
    table.problem("quadrat position " + std::to_string(m.positions.back()) + " has " +
                  std::to_string(next_trait) + " multipliers where the model has " +
                  std::to_string(model.size() + 1));
  }
  return m;
}

ObservedPredicted read_fitted(const fs::path& dir, std::size_t expected_rows) {
  enum : std::size_t { kObserved, kPredicted };
  RunTable table(dir, kFitted, {"observed", "predicted"});
  ObservedPredicted data;
  data.observed.reserve(expected_rows);
  data.predicted.reserve(expected_rows);
  while (table.next()) {
    data.observed.push_back(static_cast<float>(table.number(kObserved)));
    data.predicted.push_back(static_cast<float>(table.number(kPredicted)));
  }
  return data;
}

// ---------------------------------------------------------------------------
// The page

/// An SVG document as an element of the page: without its XML declaration
/// and DOCTYPE (a document's, not an element's), without the namespace
/// declaration of its root, which HTML gives every <svg> element (and whose
/// URL would be the only one on the page), and with `prefix` and a hyphen
/// before each of its ids and the references to them, since the plots use
/// the same ids and a page's ids are unique. Text and attribute values of
/// the plots have < and > escaped, so every < starts a tag.
std::string inline_svg(const std::string& document, std::string_view prefix) {
  const std::size_t start = document.find("<svg");
  if (start == std::string::npos) return {};
  const std::string_view rest = std::string_view(document).substr(start);
  std::string element;
  element.reserve(rest.size() + rest.size() / 16);
  const std::string renamed = std::string(prefix) + "-";
  bool in_tag = false;
  bool root = true;
  for (std::size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (!in_tag) {
      in_tag = c == '<';
      element.push_back(c);
      ++i;
      continue;
    }
    if (c == '>') {
      in_tag = false;
      root = false;
      element.push_back(c);
      ++i;
      continue;
    }
    const std::string_view here = rest.substr(i);
    if (root && here.starts_with(" xmlns=\"")) {
      const std::size_t close = here.find('"', 8);
      if (close != std::string_view::npos) {
        i += close + 1;
        continue;
      }
    }
    bool matched = false;
    for (const std::string_view reference : {" id=\"", "url(#", "href=\"#"}) {
      if (here.starts_with(reference)) {
        element.append(reference);
        element.append(renamed);
        i += reference.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    element.push_back(c);
    ++i;
  }
  while (!element.empty() && (element.back() == '\n' || element.back() == ' ')) element.pop_back();
  return element;
}

constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; --line: #d5d8dc; --soft: #f4f6f8; --ink: #1b1f23; --muted: #57606a; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: #fff;
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
header, nav, main, footer { max-width: 72rem; margin: 0 auto; padding: 0 1.25rem; }
header { padding-top: 1.5rem; }
h1 { font-size: 1.6rem; margin: 0 0 .25rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 .75rem; padding-bottom: .25rem; border-bottom: 2px solid var(--line); }
h3 { font-size: 1.05rem; margin: 1.25rem 0 .5rem; }
p.lead { color: var(--muted); margin: 0; }
nav ul { list-style: none; padding: .5rem 0; margin: 1rem 0 0; display: flex; flex-wrap: wrap; gap: .25rem 1.25rem;
  border-top: 1px solid var(--line); border-bottom: 1px solid var(--line); }
a { color: #0b5cad; }
code { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace; font-size: .9em;
  overflow-wrap: anywhere; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: .2rem 1.25rem; margin: 0; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; margin: .25rem 0 .75rem; }
th, td { padding: .2rem .65rem; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; }
thead th { background: var(--soft); border-bottom: 2px solid var(--line); }
td.n, th.n { text-align: right; }
td.n, td.name { white-space: nowrap; }
.wide table { font-size: .9rem; }
.wide { overflow-x: auto; }
tr.capped td { background: #fdecea; }
td.miss { color: #b3261e; font-weight: 600; }
ul.warnings li { margin: .25rem 0; }
figure { margin: 1rem 0 1.5rem; break-inside: avoid; page-break-inside: avoid; }
figure svg { display: block; max-width: 100%; height: auto; }
figcaption { color: var(--muted); font-size: .9rem; margin-top: .35rem; }
footer { color: var(--muted); font-size: .85rem; padding-top: 1rem; padding-bottom: 2rem; }
@media print {
  @page { margin: 15mm; }
  body { font-size: 10pt; }
  header, main, footer { max-width: none; padding: 0; }
  nav { display: none; }
  a { color: inherit; text-decoration: none; }
  h2 { break-after: avoid; page-break-after: avoid; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  .wide { overflow: visible; }
  tr.capped td, thead th { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

/// The page, written section by section.
class Page {
 public:
  std::string& out() { return out_; }

  void fact(std::string_view term, const std::string& escaped_value) {
    out_ += "<dt>";
    out_ += term;
    out_ += "</dt><dd>";
    out_ += escaped_value;
    out_ += "</dd>\n";
  }
  void section(const char* id, const std::string& heading) {
    out_ += "<section id=\"";
    out_ += id;
    out_ += "\">\n<h2>";
    out_ += heading;
    out_ += "</h2>\n";
  }
  void end_section() { out_ += "</section>\n"; }

 private:
  std::string out_;
};

/// A JSON value of the options for people: null as "—", lists joined.
std::string option_text(const Json& value) {
  if (value.is_null()) return "\xE2\x80\x94";
  if (value.is_string()) return html(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number()) return exact(value.get<double>());
  if (value.is_array()) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) text += ", ";
      text += option_text(value[i]);
    }
    return text.empty() ? "none" : text;
  }
  return html(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

/// A list of trait columns of the options, each by its name in the model
/// when it has one ("SLA (3), height (1)").
std::string traits_text(const Json& columns, const std::vector<ModelTrait>& model) {
  std::string text;
  for (const Json& column : columns) {
    if (!text.empty()) text += ", ";
    const auto named = std::find_if(model.begin(), model.end(), [&](const ModelTrait& t) {
      return column.is_number_integer() && column.get<std::int64_t>() == t.column &&
             !t.name.empty();
    });
    text += named == model.end() ? option_text(column)
                                 : html(named->name) + " (" + std::to_string(named->column) + ")";
  }
  return text.empty() ? "none" : text;
}

const char* information_label(const std::string& key) {
  if (key == "prior") return "information of the prior";
  if (key == "reference") return "left by the conditioning traits (reference fit)";
  if (key == "full") return "left by the whole model (full fit)";
  if (key == "share_model") return "share explained by the model";
  if (key == "share_conditioning") return "share explained by the conditioning traits";
  if (key == "share_tested") return "share explained by the tested traits beyond them";
  return nullptr;
}

struct Plots {
  std::optional<std::string> null_distribution;
  std::string observed_predicted;
  std::string multipliers;
  std::string fit_quality;
};

struct Contents {
  const Summary& summary;
  std::int64_t schema = kPValueSchema;
  std::vector<ModelTrait> model;
  const Json* test = nullptr;
  NullDistribution null;
  double r2 = kNaN;
  std::int64_t S = 0;
  std::int64_t Q = 0;
  const Diagnostics& diagnostics;
  const Multipliers& multipliers;
  std::size_t fitted_rows = 0;
};

/// The fits of the runs by how they ended ("990 converged, 9 on the edge, 1
/// at the pass cap"); a summary from before the statuses gives those that
/// stopped short of converging.
std::string statuses_text(const Summary& s, const Json& fits) {
  if (!fits.contains("statuses")) {
    return std::to_string(s.integer(fits, "test.fits", "cap_reached")) + " did not converge";
  }
  const Json& statuses = s.object(fits, "test.fits", "statuses");
  std::string text;
  for (const auto& [key, label] :
       {std::pair{"converged", "converged"}, std::pair{"boundary", "on the edge"},
        std::pair{"not_converged", "not converged"}, std::pair{"pass_cap", "at the pass cap"}}) {
    const std::int64_t n = s.integer(statuses, "test.fits.statuses", key);
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + label;
  }
  return text.empty() ? "none" : text;
}

/// How a test drew its permutations, and the strata they kept to.
void write_permutations(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  if (c.schema < kPValueSchema) {
    page.fact("permutations",
              "<code>per-quadrat</code>: a permutation for each quadrat of each run (as every "
              "test before <code>--permute</code>)");
    return;
  }
  const Json& options = s.object(s.root(), "", "options");
  const std::string permute = s.text(options, "options", "permute");
  std::string text = "<code>" + html(permute) + "</code>";
  if (permute == "per-run") text += ": one permutation for each run, the same in every quadrat";
  if (permute == "per-quadrat") text += ": a permutation for each quadrat of each run";
  page.fact("permutations", text);
  const std::string strata = s.text_or_null(options, "options", "strata");
  if (!strata.empty()) {
    page.fact("strata", "<code>" + html(strata) +
                            "</code>: a species moves only among the species of its group");
  }
}

void write_run(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  const Json& j = s.root();
  page.section("run", "How the run was made");
  std::string command;
  for (const Json& word : s.array(j, "", "command")) {
    if (!command.empty()) command += ' ';
    command += shell_word(s.text(word, "command"));
  }
  std::string& out = page.out();
  out += "<dl class=\"facts\">\n";
  page.fact("command", "<code>" + html(command) + "</code>");
  page.fact("version", html(s.text(j, "", "version")));
  page.fact("commit", "<code>" + html(s.text(j, "", "commit")) + "</code>");
  page.fact("instruction set", html(s.text(j, "", "instruction_set")));
  page.fact("threads", std::to_string(s.integer(j, "", "threads")));
  page.fact("started", html(s.text(j, "", "started")));
  page.fact("elapsed", digits(s.number(j, "", "elapsed_seconds"), 4) + "\xC2\xA0s");
  if (c.test != nullptr) write_permutations(page, c);
  out += "</dl>\n";

  out +=
      "<h3>Inputs</h3>\n<div class=\"wide\"><table>\n<thead><tr><th>role</th><th>path</th>"
      "<th>format</th><th>SHA-256</th></tr></thead>\n<tbody>\n";
  const Json& inputs = s.array(j, "", "inputs");
  // The traits' header names them: --trait-count is for numbers-only files.
  bool trait_table = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string where = "inputs[" + std::to_string(i) + "]";
    const Json& input = s.object(inputs[i], where);
    const std::string digest = s.text_or_null(input, where, "sha256");
    const std::string role = s.text(input, where, "role");
    const std::string format = s.text(input, where, "format");
    if (role == "traits") trait_table = format != "numbers";
    out += "<tr><td>" + html(role) + "</td><td><code>" + html(s.text(input, where, "path")) +
           "</code></td><td>" + html(format) + "</td><td><code>" +
           (digest.empty() ? std::string("not available") : html(digest)) + "</code></td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";

  out +=
      "<h3>Options</h3>\n<table>\n<thead><tr><th>option</th><th>value</th></tr></thead>\n"
      "<tbody>\n";
  std::string left_out;
  for (const auto& [key, value] : s.object(j, "", "options").items()) {
    // An option that does not apply to the run, or was not given, is null.
    if (value.is_null() || (key == "trait_count" && trait_table)) {
      left_out += (left_out.empty() ? "" : ", ") + ("<code>" + html(key) + "</code>");
      continue;
    }
    const bool traits = (key == "test" || key == "given") && value.is_array();
    out += "<tr><td><code>" + html(key) + "</code></td><td>" +
           (traits ? traits_text(value, c.model) : option_text(value)) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (!left_out.empty()) {
    out +=
        "<p>Left out, as they do not apply to this run or were not given: " + left_out + ".</p>\n";
  }
  page.end_section();
}

void write_model(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  const Json& j = s.root();
  page.section("model", "The model and its fit");
  std::string& out = page.out();
  out += "<dl class=\"facts\">\n";
  page.fact("S", std::to_string(c.S) + " states (species)");
  page.fact("Q", std::to_string(c.Q) + " quadrats (sites)");
  page.fact("R\xC2\xB2", exact(c.r2) + " (observed against predicted relative abundance)");
  page.fact("D", exact(s.number(j, "", "D")) + " (the tested traits' statistic)");
  out += "</dl>\n";
  const std::vector<double> mean_abs = s.numbers(j, "", "mean_abs_multipliers");
  const auto mean = [&](std::size_t k) { return k < mean_abs.size() ? mean_abs[k] : kNaN; };
  out +=
      "<h3>Traits</h3>\n<table>\n<thead><tr><th>trait</th><th class=\"n\">column</th>"
      "<th>role</th><th class=\"n\">mean |multiplier|</th></tr></thead>\n<tbody>\n";
  out +=
      "<tr><td>\xCE\xBB\xE2\x82\x80</td><td class=\"n\">\xE2\x80\x94</td><td>normalisation</td>"
      "<td class=\"n\">" +
      exact(mean(0)) + "</td></tr>\n";
  for (std::size_t k = 0; k < c.model.size(); ++k) {
    const ModelTrait& t = c.model[k];
    out += "<tr><td>" + html(t.label()) + "</td><td class=\"n\">" + std::to_string(t.column) +
           "</td><td>" + (t.tested ? "tested" : "given (conditioning)") + "</td><td class=\"n\">" +
           exact(mean(k + 1)) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  page.end_section();
}

/// The tests a merge of tests was made from, in the order of their runs.
void write_merged(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  const Json& merged = s.array(s.root(), "", "merged");
  std::string& out = page.out();
  out += "<h3>Merged tests (" + std::to_string(merged.size()) +
         ")</h3>\n<p>The runs of these tests, made with the same options and inputs and "
         "different seeds, form the null distribution, in this order.</p>\n<div class=\"wide\">"
         "<table>\n<thead><tr><th>folder</th><th class=\"n\">seed</th><th class=\"n\">runs</th>"
         "<th class=\"n\">first run</th><th class=\"n\">at or above D</th>"
         "<th class=\"n\">p-value</th><th class=\"n\">above D</th>"
         "<th class=\"n\">null probability</th></tr></thead>\n<tbody>\n";
  const std::vector<double>& statistics = c.null.statistics;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const std::string where = "merged[" + std::to_string(i) + "]";
    const Json& test = s.object(merged[i], where);
    const std::int64_t runs = s.integer(test, where, "runs");
    const std::int64_t first_run = s.integer(test, where, "first_run");
    std::optional<std::int64_t> at_least;
    double p_value = kNaN;
    if (c.schema >= kPValueSchema) {
      at_least = s.integer(test, where, "at_least");
      p_value = s.number(test, where, "p_value");
    } else if (first_run >= 1 && runs >= 0 && first_run - 1 + runs <= std::ssize(statistics)) {
      // Its own runs, where the merged statistics hold them.
      at_least = runs_at_least(
          std::span(statistics)
              .subspan(static_cast<std::size_t>(first_run - 1), static_cast<std::size_t>(runs)),
          c.null.D);
      if (at_least) p_value = analysis::permutation_p_value(*at_least, runs);
    }
    out += "<tr><td><code>" + html(s.text(test, where, "folder")) + "</code></td><td class=\"n\">" +
           std::to_string(s.integer(test, where, "seed")) + "</td><td class=\"n\">" +
           std::to_string(runs) + "</td><td class=\"n\">" + std::to_string(first_run) +
           "</td><td class=\"n\">" + (at_least ? std::to_string(*at_least) : exact(kNaN)) +
           "</td><td class=\"n\">" + digits(p_value, 4) + "</td><td class=\"n\">" +
           exact(s.number(test, where, "exceeding")) + "</td><td class=\"n\">" +
           exact(s.number(test, where, "null_probability")) + "</td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";
}

void write_test(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  page.section("test", "The permutation test");
  std::string& out = page.out();
  if (c.test == nullptr) {
    out +=
        "<p>This run fitted the model only (<code>maxtrait fit</code>): it made no "
        "permutation test.</p>\n";
    page.end_section();
    return;
  }
  const Json& t = *c.test;
  const std::vector<double> limits = s.numbers(t, "test", "limits");
  const std::int64_t runs = s.integer(t, "test", "runs");
  const std::int64_t done = s.integer(t, "test", "runs_done");
  const bool stopped = s.boolean(t, "test", "stopped_early");
  const bool counted_here = c.schema < kPValueSchema;
  const std::string of_done = " of " + std::to_string(done) + " runs";
  out += "<dl class=\"facts\">\n";
  if (c.null.at_least) {
    const std::string b = std::to_string(*c.null.at_least);
    std::string p = "<strong>" + digits(c.null.p_value, 4) + "</strong> = (b + 1) / (N + 1) = (" +
                    b + " + 1) / (" + std::to_string(done) + " + 1): b = " + b + of_done +
                    " gave a statistic at or above D = " + exact(c.null.D);
    if (counted_here) {
      p += "; counted here from the statistics of summary.json, which an earlier maxtrait wrote "
           "without the p-value";
    }
    page.fact("p-value", p);
  } else {
    // Only a summary from before the p-value lacks the count.
    page.fact("p-value",
              "not available: summary.json was written by an earlier maxtrait without the "
              "p-value, and D or one of its statistics was not finite, so the runs at or above D "
              "cannot be counted here");
  }
  page.fact("null probability", exact(c.null.null_probability) +
                                    ": the share of runs strictly above D (the dialogue's "
                                    "null probability), " +
                                    exact(c.null.exceeding) + of_done);
  if (limits.size() == 2) {
    page.fact("95\xC2\xA0% limits",
              exact(limits[0]) + " to " + exact(limits[1]) +
                  ": the range an estimated p may stray around the 0.05 level for " +
                  std::to_string(runs) + " runs (not a confidence interval for this p)");
  }
  page.fact("runs", std::to_string(done) + " of " + std::to_string(runs));
  // A merge of tests has no seed of its own, but one for each test it merged.
  const auto merged = s.root().find("merged");
  const bool is_merge = merged != s.root().end() && !merged->is_null();
  page.fact("seed", is_merge && s.at(t, "test", "seed").is_null()
                        ? std::string("one for each merged test, below")
                        : option_text(s.at(t, "test", "seed")));
  std::string early = stopped ? "yes" : "no";
  const Json& interval = s.at(t, "test", "interval");
  if (!interval.is_null()) {
    const std::vector<double> bounds = s.numbers(t, "test", "interval");
    if (bounds.size() == 2) {
      early += stopped ? ": the interval " : "; the interval ";
      // Tests from schema 2 on stop on the share of runs at or above D,
      // earlier ones on the share above it.
      early += "[" + digits(bounds[0], 4) + ", " + digits(bounds[1], 4) +
               "] of the share of runs " + (c.schema < kPValueSchema ? "above D" : "at or above D");
      const Json& options = s.object(s.root(), "", "options");
      const auto alpha = options.find("alpha");
      if (alpha != options.end() && alpha->is_number()) {
        const double a = alpha->get<double>();
        early += bounds[1] < a ? " lies below " : bounds[0] > a ? " lies above " : " holds ";
        early += "\xCE\xB1 = " + digits(a, 4);
      }
    }
  }
  page.fact("stopped early", early);
  const Json& fits = s.object(t, "test", "fits");
  page.fact("fits of the runs",
            std::to_string(s.integer(fits, "test.fits", "count")) + ": " + statuses_text(s, fits) +
                "; largest constraint error " +
                digits(s.number(fits, "test.fits", "worst_constraint_error"), 3));
  out += "</dl>\n";
  if (is_merge) write_merged(page, c);
  page.end_section();
}

void write_information(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  page.section("information", "Information");
  std::string& out = page.out();
  out +=
      "<p>Over all quadrats, in the order of the run.</p>\n<table>\n<thead><tr><th>quantity</th>"
      "<th><code>key</code></th><th class=\"n\">value</th></tr></thead>\n<tbody>\n";
  for (const auto& [key, value] : s.object(s.root(), "", "information").items()) {
    const char* label = information_label(key);
    const double v = s.number(value, "information." + key);
    out += "<tr><td>" + (label ? std::string(label) : html(key)) + "</td><td><code>" + html(key) +
           "</code></td><td class=\"n\">" +
           (key.starts_with("share_") ? percent(v) : digits(v, 4)) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  page.end_section();
}

void write_warnings(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  const Json& warnings = s.array(s.root(), "", "warnings");
  page.section("warnings", "Warnings (" + std::to_string(warnings.size()) + ")");
  std::string& out = page.out();
  if (warnings.empty()) {
    out += "<p>The run gave no warnings.</p>\n";
  } else {
    out += "<ul class=\"warnings\">\n";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      out += "<li>" + html(s.text(warnings[i], "warnings[" + std::to_string(i) + "]")) + "</li>\n";
    }
    out += "</ul>\n";
  }
  page.end_section();
}

void figure(Page& page, const char* id, const char* file, const std::string* svg,
            const std::string& caption) {
  const std::string_view name(file);
  std::string& out = page.out();
  out += "<figure id=\"";
  out += id;
  out += "\">\n";
  if (svg != nullptr) {
    out += inline_svg(*svg, name.substr(0, name.rfind('.')));
    out += '\n';
  }
  out += "<figcaption>" + caption;
  if (svg != nullptr) out += std::string(" (<code>") + file + "</code>)";
  out += "</figcaption>\n</figure>\n";
}

void write_plots(Page& page, const Contents& c, const Plots& plots) {
  page.section("plots", "Plots");
  figure(page, "null-distribution", kNullDistributionFile,
         plots.null_distribution ? &*plots.null_distribution : nullptr,
         plots.null_distribution
             ? "The statistic of every permutation run, and the observed D = " + exact(c.null.D) +
                   "; p-value " + digits(c.null.p_value, 4) + ", null probability " +
                   exact(c.null.null_probability)
             : std::string("No null distribution: this run made no permutation test"));
  figure(page, "observed-predicted", kObservedPredictedPlot, &plots.observed_predicted,
         "Observed against predicted relative abundance, " + std::to_string(c.fitted_rows) +
             " states over all quadrats; R\xC2\xB2 = " + exact(c.r2));
  figure(page, "multipliers", kMultipliersPlot, &plots.multipliers,
         "The multipliers of the model's traits over the " +
             std::to_string(c.multipliers.positions.size()) + " quadrats. " +
             html(multipliers_scale_note(c.multipliers.per_sd)) +
             " Fits that did not converge or lie on the edge are marked, and each axis spans the "
             "converged fits");
  figure(page, "fit-quality", kFitQualityPlot, &plots.fit_quality,
         "Each quadrat's largest relative constraint error over its fits; the warnings' "
         "threshold is " +
             digits(kMissThreshold, 3));
  page.end_section();
}

void write_quadrats(Page& page, const Contents& c) {
  page.section("quadrats", "Quadrats");
  std::string& out = page.out();
  const Diagnostics& d = c.diagnostics;
  const std::size_t total = d.positions.size();
  out += "<p>The multipliers and the fits of each quadrat (from <code>" +
         std::string(kMultipliers) + "</code> and <code>" + kDiagnostics +
         "</code>). Errors are the largest relative "
         "constraint error of a fit; those above " +
         digits(kMissThreshold, 3) +
         " are marked, and a row is shaded where a fit reached its cap or did not converge.</p>\n";
  const bool reference =
      std::any_of(d.rows.begin(), d.rows.end(), [](const QuadratRow& r) { return r.reference; });
  out +=
      "<div class=\"wide\"><table>\n<thead><tr><th class=\"n\">position</th><th>quadrat</th>"
      "<th class=\"n\">\xCE\xBB\xE2\x82\x80</th>";
  for (const TraitMultipliers& t : c.multipliers.traits) {
    out += "<th class=\"n\">" + html(t.label) + "</th>";
  }
  if (reference) out += "<th class=\"n\">reference passes</th><th class=\"n\">reference error</th>";
  out +=
      "<th class=\"n\">full passes</th><th class=\"n\">full error</th>"
      "<th class=\"n\">tested share</th></tr></thead>\n<tbody>\n";
  const auto error_cell = [&](double e) {
    const bool miss = !(e <= kMissThreshold);
    return std::string(miss ? "<td class=\"n miss\">" : "<td class=\"n\">") + digits(e, 3) +
           "</td>";
  };
  for (std::size_t q = 0; q < d.rows.size(); ++q) {
    const QuadratRow& r = d.rows[q];
    out += r.capped ? "<tr class=\"capped\">" : "<tr>";
    out += "<td class=\"n\">" + std::to_string(r.position) + "</td><td class=\"name\">" +
           html(r.quadrat) + "</td><td class=\"n\">" +
           exact(q < c.multipliers.lambda0.size() ? c.multipliers.lambda0[q] : kNaN) + "</td>";
    for (const TraitMultipliers& t : c.multipliers.traits) {
      out += "<td class=\"n\">" + exact(q < t.values.size() ? t.values[q] : kNaN) + "</td>";
    }
    if (reference) {
      out += "<td class=\"n\">" + (r.reference ? std::to_string(r.reference_passes) : "") +
             "</td>" + (r.reference ? error_cell(r.reference_error) : "<td class=\"n\"></td>");
    }
    out += "<td class=\"n\">" + std::to_string(r.full_passes) + "</td>" + error_cell(r.full_error) +
           "<td class=\"n\">" + percent(r.share_tested) + "</td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";
  if (total > d.rows.size()) {
    out += "<p>The first " + std::to_string(d.rows.size()) + " of the " + std::to_string(total) +
           " quadrats are shown; the other " + std::to_string(total - d.rows.size()) +
           " are left out here and are in the CSV files.</p>\n";
  }
  page.end_section();
}

std::string page_of(const Contents& c, const Plots& plots) {
  const Summary& s = c.summary;
  const Json& j = s.root();
  const std::string kind = c.test != nullptr ? "test" : "fit";
  const std::string out_option = s.text(s.object(j, "", "options"), "options", "out");
  Page page;
  std::string& out = page.out();
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>maxtrait " +
      kind + " report: " + html(out_option) + "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>maxtrait " + kind + "</h1>\n<p class=\"lead\">" +
         std::to_string(c.S) + " states in " + std::to_string(c.Q) + " quadrats; started " +
         html(s.text(j, "", "started")) + "; maxtrait " + html(s.text(j, "", "version")) +
         "</p>\n</header>\n";
  out +=
      "<nav aria-label=\"Sections\"><ul>"
      "<li><a href=\"#run\">Run</a></li>"
      "<li><a href=\"#model\">Model</a></li>"
      "<li><a href=\"#test\">Test</a></li>"
      "<li><a href=\"#information\">Information</a></li>"
      "<li><a href=\"#warnings\">Warnings</a></li>"
      "<li><a href=\"#plots\">Plots</a></li>"
      "<li><a href=\"#quadrats\">Quadrats</a></li>"
      "</ul></nav>\n<main>\n";
  write_run(page, c);
  write_model(page, c);
  write_test(page, c);
  write_information(page, c);
  write_warnings(page, c);
  write_plots(page, c, plots);
  write_quadrats(page, c);
  out += "</main>\n<footer>Made by maxtrait from the files of this folder: <code>" +
         std::string(kSummary) + "</code>, <code>" + kMultipliers + "</code>, <code>" + kFitted +
         "</code> and <code>" + kDiagnostics + "</code>.</footer>\n</body>\n</html>\n";
  return std::move(out);
}

std::vector<ModelTrait> model_of(const Summary& s) {
  const Json& model = s.object(s.root(), "", "model");
  std::vector<ModelTrait> traits;
  for (const char* role : {"given", "test"}) {
    const Json& list = s.array(model, "model", role);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = std::string("model.") + role + "[" + std::to_string(i) + "]";
      const Json& trait = s.object(list[i], where);
      ModelTrait t;
      t.column = s.integer(trait, where, "column");
      t.name = s.text_or_null(trait, where, "name");
      t.tested = std::string_view(role) == "test";
      traits.push_back(std::move(t));
    }
  }
  return traits;
}

}  // namespace

void write_report(const std::filesystem::path& dir) {
  int failure = 0;
  const std::optional<std::string> bytes = textio::read_file_bytes(dir / kSummary, failure);
  if (!bytes) {
    if (failure == ENOENT) {
      not_a_run_file(dir, kSummary,
                     "there; a run writes it when it ends normally, after the other files");
    }
    if (failure == textio::kNotARegularFile) not_a_run_file(dir, kSummary, "a regular file");
    runtime::error_stop("IO-09", "system file error - " +
                                     textio::printable((dir / kSummary).string()) + ": " +
                                     textio::read_failure_text(failure));
  }
  write_report(dir, *bytes);
}

void write_report(const std::filesystem::path& dir, std::string_view summary_text) {
  const Summary summary(dir, summary_text);
  const Json& j = summary.root();
  const std::int64_t S = summary.count(j, "", "S");
  const std::int64_t Q = summary.count(j, "", "Q");
  if (S * Q > std::numeric_limits<std::int32_t>::max()) {
    not_a_run_file(dir, kSummary, "a run's summary: its S x Q is more lines than a run can hold");
  }
  const std::vector<ModelTrait> model = model_of(summary);
  const Json* test = summary.object_or_null(j, "", "test");

  const std::int64_t schema = summary.integer(j, "", "schema");
  NullDistribution null;
  null.D = summary.number(j, "", "D");
  if (test != nullptr) {
    null.statistics = summary.numbers(*test, "test", "statistics");
    null.runs = summary.integer(*test, "test", "runs");
    null.exceeding = summary.number(*test, "test", "exceeding");
    null.null_probability = summary.number(*test, "test", "null_probability");
    if (schema < kPValueSchema) {
      // A test from before the p-value: its runs at or above D counted here,
      // so that its report too leads with the p-value.
      null.at_least = runs_at_least(null.statistics, null.D);
      null.p_value = null.at_least
                         ? analysis::permutation_p_value(
                               *null.at_least, summary.integer(*test, "test", "runs_done"))
                         : kNaN;
    } else {
      null.at_least = summary.integer(*test, "test", "at_least");
      null.p_value = summary.number(*test, "test", "p_value");
    }
  }

  const Diagnostics diagnostics = read_diagnostics(dir);
  const Multipliers multipliers = read_multipliers(dir, model);
  const auto quadrats = static_cast<std::size_t>(Q);
  if (diagnostics.positions.size() != quadrats) {
    not_a_run_file(dir, kDiagnostics,
                   "this run's: it has " + std::to_string(diagnostics.positions.size()) +
                       " quadrats where summary.json has " + std::to_string(Q));
  }
  if (multipliers.positions != diagnostics.positions) {
    not_a_run_file(dir, kMultipliers,
                   "this run's: its quadrats are not those of " + std::string(kDiagnostics));
  }
  const auto lines = static_cast<std::size_t>(S) * quadrats;
  ObservedPredicted fitted = read_fitted(dir, lines);
  fitted.r2 = summary.number(j, "", "r2");

  Plots plots;
  if (test != nullptr) plots.null_distribution = null_distribution_svg(null);
  plots.observed_predicted = observed_predicted_svg(fitted);
  plots.multipliers =
      multipliers_svg({multipliers.traits, diagnostics.full_fits, multipliers.per_sd});
  plots.fit_quality = fit_quality_svg(diagnostics.quality);

  const Contents contents{summary,
                          schema,
                          model,
                          test,
                          null,
                          fitted.r2,
                          S,
                          Q,
                          diagnostics,
                          multipliers,
                          fitted.observed.size()};
  std::string page = page_of(contents, plots);

  // Every file is written and brought to the disk before any takes its
  // name; the report comes last.
  std::vector<std::unique_ptr<textio::StagedFile>> files;
  const auto stage = [&](const char* name, std::string bytes) {
    files.push_back(std::make_unique<textio::StagedFile>(dir, name));
    files.back()->buffer() = std::move(bytes);
    files.back()->close();
  };
  if (plots.null_distribution) stage(kNullDistributionFile, std::move(*plots.null_distribution));
  stage(kObservedPredictedPlot, std::move(plots.observed_predicted));
  stage(kMultipliersPlot, std::move(plots.multipliers));
  stage(kFitQualityPlot, std::move(plots.fit_quality));
  stage(kReportFile, std::move(page));
  for (const auto& file : files) file->place();
  textio::sync_directory(dir);
}

}  // namespace report
