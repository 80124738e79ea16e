/*
 * Turns a finished run folder into one HTML report and the SVG plots beside it. A run record is
 * read, reduced to plain plot data, drawn as SVG text, and then written section by section into a
 * single string that also holds the plots inline. The section writers share a read-only bundle of
 * references and append to the same page in a fixed order. Text from the run is escaped where it
 * is put into markup, because the page itself escapes nothing. Files are staged first and named
 * together at the end, and a folder that cannot be read as a run ends in the stop handler.
 */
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
#include "runfolder/names.h"
#include "runfolder/reader.h"
#include "runtime/run_stop.h"
#include "textio/files.h"
#include "textio/printable.h"
#include "textio/staged_file.h"

namespace report {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keys in the order of the file

// Limits the table only: the plots and the count under the table still take in every quadrat, so a
// large run gives complete pictures but a page of bounded length.
constexpr std::size_t kQuadratRows = 2000;  // rows of the quadrat table at most
// Stands for a value that is absent. The number formatters below turn it into a dash, so callers
// can pass it on without a separate test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The first schema of summary.json whose test carries its p-value and the
// runs at or above D; earlier tests drew a permutation for every quadrat.
constexpr std::int64_t kPValueSchema = 2;

using runfolder::kDiagnosticsFile;
using runfolder::kFitQualityPlot;
using runfolder::kFittedFile;
using runfolder::kMultipliersFile;
using runfolder::kMultipliersPlot;
using runfolder::kNullDistributionFile;
using runfolder::kObservedPredictedPlot;
using runfolder::kReportFile;
using runfolder::kSummaryFile;
using runfolder::ModelTrait;
using runfolder::runs_at_least;
using runfolder::Summary;

// ---------------------------------------------------------------------------
// Text

/// A number in the shortest text that reads back to it; a value that is a
/// single-precision number (as most values of a run are) in the shortest
/// text that reads back to that single. "—" for a value that is not finite
/// (null in summary.json, an empty cell in a table).
std::string exact(double value) {
  if (!std::isfinite(value)) return "\xE2\x80\x94";
  char text[32];
  // Converts to single precision and back to learn whether the double holds just a single. The
  // single 0.1 widened to double is 0.10000000149011612; it passes the test and prints as "0.1",
  // where the double overload would print all those digits.
  const auto single = static_cast<float>(value);
  const std::to_chars_result end = static_cast<double>(single) == value
                                       ? std::to_chars(text, text + sizeof text, single)
                                       : std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the string is built from the returned end. 32
  // characters hold the shortest form of any finite double, which needs at most 24.
  return std::string(text, end.ptr);
}

/// `value` in `digits` significant digits; "—" when it is not finite.
std::string digits(double value, int significant) {
  if (!std::isfinite(value)) return "\xE2\x80\x94";
  char text[40];
  // The general format drops trailing zeros and turns to an exponent for large values: with 3
  // digits, 0.0500 gives "0.05" and 1234567 gives "1.23e+06". to_chars ignores the locale, so the
  // decimal sign is a point on any machine. The buffer suits the 3 or 4 digits asked for in this
  // code; a much larger count would need more room.
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, significant);
  return std::string(text, end.ptr);
}

// A fraction as a percentage in 3 significant digits: 0.1234 becomes 12.34 and prints as "12.3 %".
// The no-break space keeps the number and its sign on one line.
std::string percent(double fraction) {
  // Tested here as well as in digits(), since otherwise a missing share would print as a dash
  // followed by a percent sign.
  if (!std::isfinite(fraction)) return "\xE2\x80\x94";
  return digits(100.0 * fraction, 3) + "\xC2\xA0%";
}

/// An argument of the command line as a POSIX shell would need it typed.
std::string shell_word(const std::string& word) {
  // An empty word is not plain: left bare it would vanish from the command line, so it goes on to
  // be quoted and comes out as ''. Any character outside this list, such as a space, $, * or ~,
  // also leads to quoting.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote
      // added and the quoting opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// ---------------------------------------------------------------------------
// Errors

/// The fit diagnostics of every quadrat: the plots' data, and the table's
/// rows of the first quadrats.
struct Diagnostics {
  // The error and flag vectors in here, full_fits and positions have one entry per quadrat in the
  // order of record.fits, so one index means the same quadrat in all of them.
  FitQuality quality;
  std::vector<FitEnd> full_fits;  ///< how each quadrat's full fit ended
  std::vector<std::int64_t> positions;
  // Points into record.fits and owns nothing, so the record must outlive this struct and its fits
  // must not be resized meanwhile. Holds at most kQuadratRows entries.
  std::vector<const runfolder::SiteFits*> rows;
};

// Folds the solver's four statuses into the three the plots tell apart: stopping at the pass cap
// and failing to converge otherwise count as the same end.
FitEnd fit_end(maxent::FitStatus status) {
  switch (status) {
    // There is no default label, so a compiler can warn when a new status is added and not handled
    // here. A value that matches no case falls out to the last return and counts as not converged.
    case maxent::FitStatus::converged:
      return FitEnd::converged;
    case maxent::FitStatus::boundary:
      return FitEnd::edge;
    case maxent::FitStatus::not_converged:
    case maxent::FitStatus::pass_cap:
      break;
  }
  return FitEnd::not_converged;
}

// Makes one pass over the fits and fills all the per-quadrat vectors together, which keeps them
// the same length. The result points into the record it is given.
Diagnostics diagnostics_of(const runfolder::RunRecord& record) {
  Diagnostics d;
  d.quality.threshold = runfolder::kConstraintMiss;
  for (const runfolder::SiteFits& row : record.fits) {
    // The larger error; a fit whose error is not a number makes the quadrat's so.
    double worst = row.full_error;
    if (row.reference && !std::isnan(worst)) {
      // std::max(worst, NaN) returns its first argument, which would hide a reference error that
      // is not a number, so that case is tested first. With a full error of 0.002 and a reference
      // error of 0.01 the quadrat gets 0.01; if either is NaN it gets NaN. The reference error is
      // read only when the quadrat has a reference fit.
      worst = std::isnan(row.reference_error) ? kNaN : std::max(worst, row.reference_error);
    }
    const bool capped = row.reference_capped || row.full_capped;
    d.quality.worst_error.push_back(worst);
    // Joins the flags of both fits, while full_fits just below describes the full fit alone, since
    // that is the fit whose multipliers are plotted.
    d.quality.flagged.push_back(capped);
    // Runs that did not record how a fit ended: one at its cap did not converge.
    d.full_fits.push_back(row.full_status
                              ? fit_end(*row.full_status)
                              : (row.full_capped ? FitEnd::not_converged : FitEnd::converged));
    d.positions.push_back(row.position);
    // Only the table's pointers stop at the limit; positions goes on growing, and its size later
    // serves as the total number of quadrats.
    if (d.rows.size() < kQuadratRows) d.rows.push_back(&row);
  }
  return d;
}

/// The multipliers of every quadrat, by model trait; λ0 of the first quadrats.
struct Multipliers {
  // Values for every quadrat, not only those the table shows, because the multipliers plot is
  // drawn from them.
  std::vector<TraitMultipliers> traits;
  bool per_sd = false;  ///< the file gives them per standard deviation too
  std::vector<std::int64_t> positions;
  std::vector<double> lambda0;  ///< of the first kQuadratRows quadrats
};

// Regroups the record's multipliers by model trait, in the order of record.model. It relies on
// by_trait having an entry for each model trait, and on per_sd_by_trait having one too when per_sd
// is set, since both are indexed without a check.
Multipliers multipliers_of(const runfolder::RunRecord& record) {
  const runfolder::SiteMultipliers& m = record.multipliers;
  Multipliers out;
  out.per_sd = m.per_sd;
  out.positions = m.positions;
  // λ0 appears per quadrat only in the table, so no more than its rows are copied. Taking the
  // smaller of the two sizes keeps the end iterator within the vector when there are fewer
  // quadrats than kQuadratRows.
  out.lambda0.assign(m.lambda0.begin(), m.lambda0.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                m.lambda0.size(), kQuadratRows)));
  for (std::size_t k = 0; k < record.model.size(); ++k) {
    const runfolder::ModelTrait& t = record.model[k];
    // Without values per standard deviation the trait gets an empty vector, and out.per_sd tells
    // the plot not to expect any.
    out.traits.push_back({t.label(), t.tested, m.by_trait[k],
                          m.per_sd ? m.per_sd_by_trait[k] : std::vector<double>()});
  }
  return out;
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
  // Searching for the root tag drops whatever stands before it, the XML declaration and DOCTYPE
  // included. A text with no root gives an empty string, and the figure then has only its caption.
  const std::size_t start = document.find("<svg");
  if (start == std::string::npos) return {};
  const std::string_view rest = std::string_view(document).substr(start);
  std::string element;
  // A guess at the room the added prefixes take, to save reallocations; the string still grows if
  // it is too small.
  element.reserve(rest.size() + rest.size() / 16);
  const std::string renamed = std::string(prefix) + "-";
  // Tells tags from the text between them. Replacements are made only inside a tag, so a label
  // that happens to contain something like url(# is copied unchanged.
  bool in_tag = false;
  // True until the first > closes the root's opening tag. The namespace declaration is dropped
  // only while it holds.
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
      // The search starts at 8, the length of the matched text from its leading space to the
      // opening quote, so it finds the closing quote. The equals sign in the match leaves
      // declarations with a prefix, such as xmlns:xlink, in place.
      const std::size_t close = here.find('"', 8);
      if (close != std::string_view::npos) {
        i += close + 1;
        continue;
      }
    }
    bool matched = false;
    // An id and both ways of pointing to it must be renamed alike, or clips, gradients and links
    // would lose their target. With the prefix "plot", id="a" becomes id="plot-a" and url(#a)
    // becomes url(#plot-a). The space before id keeps attributes that merely end in those letters
    // from matching.
    for (const std::string_view reference : {" id=\"", "url(#", "href=\"#"}) {
      if (here.starts_with(reference)) {
        element.append(reference);
        element.append(renamed);
        // Moves past the matched opening only; the old name after it is then copied character by
        // character behind the new prefix.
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

// Embedded in the page, so the report needs no style file beside it. The class names here are the
// ones the section writers put out, such as "capped" and "miss" in the quadrat table, and must
// change together with them. In print the navigation is hidden, table heads repeat on each page,
// and shaded rows keep their colour, which browsers may otherwise drop.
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
  // The writers keep this reference and mix direct appends with calls to fact(), which writes to
  // the same string, so the text comes out in the order of the calls.
  std::string& out() { return out_; }

  // Adds one term and its value. Neither is escaped here: the caller escapes text from the run,
  // and can therefore pass markup such as <code> in the value. It must be called between the
  // opening and closing tags of a facts list, which the caller writes itself.
  void fact(std::string_view term, const std::string& escaped_value) {
    out_ += "<dt>";
    out_ += term;
    out_ += "</dt><dd>";
    out_ += escaped_value;
    out_ += "</dd>\n";
  }
  // Opens a section that the caller must close with end_section() on every path, early returns
  // included. The id is the target of a link in the page's navigation.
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
  // Integers are tested before numbers in general, because is_number() is true for them too and
  // exact() would send them through a double, which cannot hold every large integer.
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number()) return exact(value.get<double>());
  if (value.is_array()) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) text += ", ";
      // Calls itself for each element, so strings in a list are escaped and nulls in it shown as
      // dashes. An empty list gives "none".
      text += option_text(value[i]);
    }
    return text.empty() ? "none" : text;
  }
  // Only objects and other rare kinds come here, shown as compact JSON. The replace handler
  // substitutes bytes that are not valid UTF-8, where the default handler would throw and lose the
  // report.
  return html(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

/// A list of trait columns of the options, each by its name in the model
/// when it has one ("SLA (3), height (1)").
std::string traits_text(const Json& columns, const std::vector<ModelTrait>& model) {
  std::string text;
  for (const Json& column : columns) {
    if (!text.empty()) text += ", ";
    // Matches by column number, and only traits with a name. A column that is not in the model, or
    // whose trait has no name, falls through to option_text() and shows as its plain number.
    const auto named = std::find_if(model.begin(), model.end(), [&](const ModelTrait& t) {
      return column.is_number_integer() && column.get<std::int64_t>() == t.column &&
             !t.name.empty();
    });
    text += named == model.end() ? option_text(column)
                                 : html(named->name) + " (" + std::to_string(named->column) + ")";
  }
  return text.empty() ? "none" : text;
}

// Words for the known information keys. A null return means the key has none, and
// write_information() then shows the key itself, so a new key in the summary still gets its row.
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
  // Empty when the run made no permutation test; the other three plots are always drawn.
  std::optional<std::string> null_distribution;
  std::string observed_predicted;
  std::string multipliers;
  std::string fit_quality;
};

// What the section writers read. The reference members refer to locals and arguments of
// write_record(), so it must not outlive that call. It is filled there by position, so the order
// of the fields matters.
struct Contents {
  const Summary& summary;
  std::int64_t schema = kPValueSchema;
  std::vector<ModelTrait> model;
  // Null for a run that only fitted the model; every use of the test's values must come after a
  // check of this.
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
  // Older summaries hold a single count, cap_reached, which is given in place of the breakdown.
  if (!fits.contains("statuses")) {
    return std::to_string(s.integer(fits, "test.fits", "cap_reached")) + " did not converge";
  }
  const Json& statuses = s.object(fits, "test.fits", "statuses");
  std::string text;
  for (const auto& [key, label] :
       {std::pair{"converged", "converged"}, std::pair{"boundary", "on the edge"},
        std::pair{"not_converged", "not converged"}, std::pair{"pass_cap", "at the pass cap"}}) {
    const std::int64_t n = s.integer(statuses, "test.fits.statuses", key);
    // Kinds with no fits are left out, so counts of 990, 9, 0 and 1 give three entries; when all
    // four are zero the text is "none".
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + label;
  }
  return text.empty() ? "none" : text;
}

/// How a test drew its permutations, and the strata they kept to.
void write_permutations(Page& page, const Contents& c) {
  const Summary& s = c.summary;
  // Returns before the permute and strata options are asked for, since a summary of the earlier
  // schema is described without them.
  if (c.schema < kPValueSchema) {
    page.fact("permutations",
              "<code>per-quadrat</code>: a permutation for each quadrat of each run (as every "
              "test before <code>--permute</code>)");
    return;
  }
  const Json& options = s.object(s.root(), "", "options");
  const std::string permute = s.text(options, "options", "permute");
  std::string text = "<code>" + html(permute) + "</code>";
  // A value that matches neither of these two is shown by its name alone, without an explanation.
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
    // Each word is quoted for the shell and the whole line then escaped for HTML in the fact
    // below. The order matters: escaping first would put the & and ; of entities into the words
    // and so change how they are quoted.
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
    // Remembered for the options table further down, so the inputs must be gone through first. It
    // stays false if no input has the role of traits.
    if (role == "traits") trait_table = format != "numbers";
    out += "<tr><td>" + html(role) + "</td><td><code>" + html(s.text(input, where, "path")) +
           "</code></td><td>" + html(format) + "</td><td><code>" +
           (digest.empty() ? std::string("not available") : html(digest)) + "</code></td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";

  out +=
      "<h3>Options</h3>\n<table>\n<thead><tr><th>option</th><th>value</th></tr></thead>\n"
      "<tbody>\n";
  // Gathers the options without a value, so the table shows only those that shaped the run and one
  // sentence names the rest. trait_count joins them whenever the traits came from a table with a
  // header, even if it has a value.
  std::string left_out;
  for (const auto& [key, value] : s.object(j, "", "options").items()) {
    // An option that does not apply to the run, or was not given, is null.
    if (value.is_null() || (key == "trait_count" && trait_table)) {
      left_out += (left_out.empty() ? "" : ", ") + ("<code>" + html(key) + "</code>");
      continue;
    }
    // These two options hold trait columns when they are lists, and are shown with the traits'
    // names from the model; a value of another kind is shown like any other option.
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
  // Entry 0 of the means belongs to λ0 and entry k + 1 to trait k, so a model with 2 traits uses
  // entries 0, 1 and 2. A list that is too short gives dashes rather than a read past its end.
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
  // The statistics of all the merged tests in one run of numbers; each test's share is found from
  // its first_run and runs.
  const std::vector<double>& statistics = c.null.statistics;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const std::string where = "merged[" + std::to_string(i) + "]";
    const Json& test = s.object(merged[i], where);
    const std::int64_t runs = s.integer(test, where, "runs");
    const std::int64_t first_run = s.integer(test, where, "first_run");
    // Left empty, and p_value left as NaN, when the test's count cannot be known; both cells then
    // show a dash.
    std::optional<std::int64_t> at_least;
    double p_value = kNaN;
    // From this schema on each merged test carries its own count and p-value. For earlier ones
    // they are worked out from the test's slice: first_run counts from 1, so first run 1001 with
    // 1000 runs means offset 1000 and needs at least 2000 statistics. The bounds are checked first
    // because a subspan outside the span is undefined behaviour.
    if (c.schema >= kPValueSchema) {
      at_least = s.integer(test, where, "at_least");
      p_value = s.number(test, where, "p_value");
    } else if (first_run >= 1 && runs >= 0 && first_run - 1 + runs <= std::ssize(statistics)) {
      // Its own runs, where the merged statistics hold them.
      at_least = runs_at_least(
          std::span(statistics)
              .subspan(static_cast<std::size_t>(first_run - 1), static_cast<std::size_t>(runs)),
          c.null.D);
      // The count may still be missing after the slice is found, as when a value is not finite, so
      // the p-value is worked out only when there is one.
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
  // The section is written even without a test, so the navigation link to it still has a target.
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
  // The runs made, which can be fewer than the runs asked for when the test stopped early. The
  // p-value is taken over these.
  const std::int64_t done = s.integer(t, "test", "runs_done");
  const bool stopped = s.boolean(t, "test", "stopped_early");
  const bool counted_here = c.schema < kPValueSchema;
  const std::string of_done = " of " + std::to_string(done) + " runs";
  out += "<dl class=\"facts\">\n";
  // The p-value counts runs equal to D and adds 1 above and below; the null probability further
  // down does neither. With 999 runs done, 10 above D and 2 equal to it, b is 12 and p = 13 / 1000
  // = 0.013, while the null probability is 10 / 999. The formula is spelled out so a reader can
  // see why the two differ.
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
  // The pair is shown only when both ends are there; a list of any other length leaves the line
  // out.
  if (limits.size() == 2) {
    page.fact("95\xC2\xA0% limits",
              exact(limits[0]) + " to " + exact(limits[1]) +
                  ": the range an estimated p may stray around the 0.05 level for " +
                  std::to_string(runs) + " runs (not a confidence interval for this p)");
  }
  page.fact("runs", std::to_string(done) + " of " + std::to_string(runs));
  // A merge of tests has no seed of its own, but one for each test it merged.
  const auto merged = s.root().find("merged");
  // The key can be missing altogether or be null, and either means an ordinary test. Looked up
  // with find() so that a summary without it is accepted.
  const bool is_merge = merged != s.root().end() && !merged->is_null();
  page.fact("seed", is_merge && s.at(t, "test", "seed").is_null()
                        ? std::string("one for each merged test, below")
                        : option_text(s.at(t, "test", "seed")));
  std::string early = stopped ? "yes" : "no";
  const Json& interval = s.at(t, "test", "interval");
  if (!interval.is_null()) {
    const std::vector<double> bounds = s.numbers(t, "test", "interval");
    if (bounds.size() == 2) {
      // After a colon the interval reads as the reason the test stopped; after a semicolon it is
      // only where the interval stood when all the runs were done.
      early += stopped ? ": the interval " : "; the interval ";
      // Tests from schema 2 on stop on the share of runs at or above D,
      // earlier ones on the share above it.
      early += "[" + digits(bounds[0], 4) + ", " + digits(bounds[1], 4) +
               "] of the share of runs " + (c.schema < kPValueSchema ? "above D" : "at or above D");
      const Json& options = s.object(s.root(), "", "options");
      const auto alpha = options.find("alpha");
      if (alpha != options.end() && alpha->is_number()) {
        const double a = alpha->get<double>();
        // The comparisons are strict, so an α equal to either end counts as held. For α = 0.05,
        // [0.01, 0.03] lies below it, [0.06, 0.09] above it, and [0.04, 0.08] holds it.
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
  // Follows the order of the keys in summary.json, which the ordered JSON type keeps; a plain
  // nlohmann::json would sort them by name.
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

// Places one plot with its caption. A null svg leaves the caption alone, without a file name, so
// the page can say why there is no picture. The caption goes in as it is, so callers must escape
// any text in it that may hold markup.
void figure(Page& page, const char* id, const char* file, const std::string* svg,
            const std::string& caption) {
  const std::string_view name(file);
  std::string& out = page.out();
  out += "<figure id=\"";
  out += id;
  out += "\">\n";
  if (svg != nullptr) {
    // The file name without its extension serves as the prefix of the plot's ids. The names differ
    // from plot to plot, so ids that the plots share stay unique on the page.
    out += inline_svg(*svg, name.substr(0, name.rfind('.')));
    out += '\n';
  }
  out += "<figcaption>" + caption;
  if (svg != nullptr) out += std::string(" (<code>") + file + "</code>)";
  out += "</figcaption>\n</figure>\n";
}

void write_plots(Page& page, const Contents& c, const Plots& plots) {
  page.section("plots", "Plots");
  // The statistics plot is the only one that can be missing, so its pointer may be null and its
  // caption then says that there was no test.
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
             digits(runfolder::kConstraintMiss, 3));
  page.end_section();
}

// Rows pair the fits and the multipliers by index alone, so both must list the quadrats in the
// same order. Where the multipliers run out first, the cells show a dash.
void write_quadrats(Page& page, const Contents& c) {
  page.section("quadrats", "Quadrats");
  std::string& out = page.out();
  const Diagnostics& d = c.diagnostics;
  const std::size_t total = d.positions.size();
  out += "<p>The multipliers and the fits of each quadrat (from <code>" +
         std::string(kMultipliersFile) + "</code> and <code>" + kDiagnosticsFile +
         "</code>). Errors are the largest relative "
         "constraint error of a fit; those above " +
         digits(runfolder::kConstraintMiss, 3) +
         " are marked, and a row is shaded where a fit reached its cap or did not converge.</p>\n";
  // The two reference columns appear if at least one of the rows shown has a reference fit. A row
  // without one then gets two empty cells, which keep the columns after them in line.
  const bool reference = std::any_of(d.rows.begin(), d.rows.end(),
                                     [](const runfolder::SiteFits* r) { return r->reference; });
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
    // Written as the negation of "at most" so that an error that is not a number is marked too:
    // every comparison with NaN is false, and e > threshold would leave it unmarked.
    const bool miss = !(e <= runfolder::kConstraintMiss);
    return std::string(miss ? "<td class=\"n miss\">" : "<td class=\"n\">") + digits(e, 3) +
           "</td>";
  };
  for (std::size_t q = 0; q < d.rows.size(); ++q) {
    const runfolder::SiteFits& r = *d.rows[q];
    out += r.reference_capped || r.full_capped ? "<tr class=\"capped\">" : "<tr>";
    out += "<td class=\"n\">" + std::to_string(r.position) + "</td><td class=\"name\">" +
           html(r.quadrat) + "</td><td class=\"n\">" +
           exact(q < c.multipliers.lambda0.size() ? c.multipliers.lambda0[q] : kNaN) + "</td>";
    // The cells follow the same list of traits as the header above, so each value stands under its
    // own label.
    for (const TraitMultipliers& t : c.multipliers.traits) {
      out += "<td class=\"n\">" + exact(q < t.values.size() ? t.values[q] : kNaN) + "</td>";
    }
    if (reference) {
      out += "<td class=\"n\">" + (r.reference ? std::to_string(r.reference_passes) : "") +
             "</td>" + (r.reference ? error_cell(r.reference_error) : "<td class=\"n\"></td>");
    }
    out += "<td class=\"n\">" + std::to_string(r.full_passes) + "</td>" + error_cell(r.full_error) +
           "<td class=\"n\">" + percent(r.information.share_tested) + "</td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";
  // With 2500 quadrats the table ends at 2000 and the note says that the other 500 are in the CSV
  // files.
  if (total > d.rows.size()) {
    out += "<p>The first " + std::to_string(d.rows.size()) + " of the " + std::to_string(total) +
           " quadrats are shown; the other " + std::to_string(total - d.rows.size()) +
           " are left out here and are in the CSV files.</p>\n";
  }
  page.end_section();
}

// Builds the whole document in memory: head, navigation, the seven sections and the footer. The
// links in the navigation must match the ids the section writers pass to section(), and the calls
// below set the order on the page.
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
  // The style text goes in unescaped, as a style element's content is not decoded for entities.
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
         std::string(kSummaryFile) + "</code>, <code>" + kMultipliersFile + "</code>, <code>" +
         kFittedFile + "</code> and <code>" + kDiagnosticsFile +
         "</code>.</footer>\n</body>\n</html>\n";
  // out is a reference to the page's string, so a plain return would copy it; the move hands the
  // text over, and the page is not used afterwards.
  return std::move(out);
}

/// Draws the plots and writes report.html in `dir` from `record`, the run
/// there; a value of its summary that is not what a run writes raises a
/// runfolder::FolderError.
void write_record(const fs::path& dir, const runfolder::RunRecord& record) {
  const Summary& summary = record.summary;
  const Json& j = summary.root();
  const Json* test = summary.object_or_null(j, "", "test");
  NullDistribution null;
  // D comes from the record itself and is set with or without a test; the other fields keep their
  // zeros when there is none.
  null.D = record.D;
  if (record.test) {
    const runfolder::TestRecord& t = *record.test;
    null.statistics = t.statistics;
    null.runs = t.runs;
    null.exceeding = t.exceeding;
    null.null_probability = t.null_probability;
    null.at_least = t.at_least;
    null.p_value = t.p_value;
  }
  // Holds pointers into record.fits, valid here because the record belongs to the caller and
  // outlives this call.
  const Diagnostics diagnostics = diagnostics_of(record);
  const Multipliers multipliers = multipliers_of(record);
  // The plot draws single-precision points, as the run computed them.
  const auto singles = [](const std::vector<double>& values) {
    std::vector<float> out;
    out.reserve(values.size());
    for (const double v : values) out.push_back(static_cast<float>(v));
    return out;
  };
  ObservedPredicted fitted{singles(record.fitted.observed), singles(record.fitted.predicted),
                           record.r2};

  Plots plots;
  // Drawn exactly when the summary has a test, the same condition page_of() uses, so the page and
  // the set of files agree.
  if (test != nullptr) plots.null_distribution = null_distribution_svg(null);
  plots.observed_predicted = observed_predicted_svg(fitted);
  // The plot marks quadrats by how the full fit ended; a reference fit that stopped short shows
  // only in the fit quality plot and the table.
  plots.multipliers =
      multipliers_svg({multipliers.traits, diagnostics.full_fits, multipliers.per_sd});
  plots.fit_quality = fit_quality_svg(diagnostics.quality);

  const Contents contents{
      summary,     record.schema, record.model,          test, null, fitted.r2, record.S, record.Q,
      diagnostics, multipliers,   fitted.observed.size()};
  // Must come before the files are staged: the page copies the plots' text into itself, and the
  // stage calls below move those strings away.
  std::string page = page_of(contents, plots);

  // Every file is written and brought to the disk before any takes its
  // name; the report comes last.
  std::vector<std::unique_ptr<textio::StagedFile>> files;
  // Writes one file under its staged state and closes it, without giving it its final name. An
  // exception here leaves the loop that places the files unreached, so files from an earlier
  // report are not replaced by half of a new set.
  const auto stage = [&](const char* name, std::string bytes) {
    files.push_back(std::make_unique<textio::StagedFile>(dir, name));
    files.back()->buffer() = std::move(bytes);
    files.back()->close();
  };
  if (plots.null_distribution) {
    stage(kNullDistributionFile, std::move(*plots.null_distribution));
  }
  stage(kObservedPredictedPlot, std::move(plots.observed_predicted));
  stage(kMultipliersPlot, std::move(plots.multipliers));
  stage(kFitQualityPlot, std::move(plots.fit_quality));
  stage(kReportFile, std::move(page));
  // Places in the order of staging, so the report takes its name after the plots it describes.
  for (const auto& file : files) file->place();
  // The new names are entries of the directory, so it is synced after the last of them is placed;
  // syncing the files alone would not make their names last through a crash.
  textio::sync_directory(dir);
}

}  // namespace

void write_report(const std::filesystem::path& dir) {
  try {
    // The read is inside the try as well, so errors in the folder and in single values of the
    // summary end in the same handler. Other exceptions, such as a failure to write, pass to the
    // caller.
    write_record(dir, runfolder::read(dir));
  } catch (const runfolder::FolderError& e) {
    runfolder::stop_at(e);
  }
}

// Does the same with the summary's text given by the caller, which is handed to the reader along
// with the folder.
void write_report(const std::filesystem::path& dir, std::string_view summary_text) {
  try {
    write_record(dir, runfolder::read(dir, summary_text));
  } catch (const runfolder::FolderError& e) {
    runfolder::stop_at(e);
  }
}

// Leaves the folder with pictures that match the run or with none: it either draws them from the
// given summary or removes those that an earlier run may have left.
void finish_pictures(const std::filesystem::path& dir, std::string_view summary_text, bool drawn) {
  if (drawn) {
    write_report(dir, summary_text);
    return;
  }
  std::error_code error;
  // The overload with an error code does not throw, and a file that is not there is no error to
  // it, so a folder without pictures passes through unchanged.
  for (const char* name : runfolder::kPictureFiles) fs::remove(dir / name, error);
}

}  // namespace report
