/*
 * Reads a finished run's folder back into a `RunRecord` and refuses files that do not belong
 * together. summary.json is parsed first, into a `Summary` whose accessors check presence and
 * type; its S, Q and model then decide what the CSV files, read through `RunTable`, must hold.
 * Rows are compared across files by quadrat position and order. Faults found in the contents are
 * thrown as `FolderError`, naming the file and the kind of fault, and `stop_at` turns such an
 * error into the message that ends the program.
 */
#include "runfolder/reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>

#include "analysis/p_value.h"
#include "runfolder/names.h"
#include "runfolder/run_json.h"
#include "runtime/run_stop.h"
#include "tables/csv_table.h"
#include "textio/files.h"
#include "textio/printable.h"

namespace runfolder {
namespace {

namespace fs = std::filesystem;

// Stands for a value that was not finite when written: null in summary.json, an empty cell in a
// CSV file.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Held unsigned so that it compares with a JSON number stored as unsigned without a change of
// sign.
constexpr auto kMaxInteger = std::uint64_t{std::numeric_limits<std::int64_t>::max()};
// The first schema of summary.json whose test carries its p-value and the
// runs at or above D; earlier tests drew a permutation for every quadrat.
constexpr std::int64_t kPValueSchema = 2;

// Makes the dotted place used in messages: "test.fits" and "count" give "test.fits.count", while
// an empty `where` gives the bare key.
std::string join(std::string_view where, const char* key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + key;
}

[[noreturn]] void fault(const fs::path& dir, const char* file, FolderError::Fault why,
                        std::string detail = {}) {
  throw FolderError{dir.string(), file, why, std::move(detail)};
}

/// The path of the file `name` of the run in `dir`, which must not be a
/// device or a FIFO (an endless or a blocking read); a missing file is left
/// to the reader, which names the reason.
std::string regular_file(const fs::path& dir, const char* name) {
  const fs::path path = dir / name;
  std::error_code error;
  // Symbolic links are followed, so a link to a regular file is accepted. A status that could not
  // be had counts as not existing here, and the reader meets the error itself.
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    fault(dir, name, FolderError::Fault::not_regular,
          textio::read_failure_text(textio::kNotARegularFile));
  }
  return path.string();
}

/// A CSV file of the run, read row by row, its columns found by the names
/// of its header. A stop of the table reader (a quote that never closes)
/// and a cell that is not what the run writes raise a FolderError.
class RunTable {
 public:
  /// The columns asked for are `columns`, which the file must have, then
  /// `later`, which runs of earlier versions did not write.
  RunTable(const fs::path& dir, const char* name, std::initializer_list<const char*> columns,
           std::initializer_list<const char*> later = {})
      : dir_(dir), name_(name), file_(regular_file(dir, name), name, tables::Separator::comma) {
    // The header is read at once, since no cell can be found before the columns are; a file
    // without any row is refused here.
    if (!read(header_)) problem("it has no header");
    // Gives the first column of that name, so the order of columns in the file is free and columns
    // not asked for are ignored.
    const auto index_of = [&](const char* column) {
      const auto found = std::find(header_.cells.begin(), header_.cells.end(), column);
      return found == header_.cells.end() ? kAbsent
                                          : static_cast<std::size_t>(found - header_.cells.begin());
    };
    for (const char* column : columns) {
      // `index_` follows the order of the request, `columns` and then `later`; the enums of the
      // callers count in that same order.
      index_.push_back(index_of(column));
      if (index_.back() == kAbsent) problem(std::string("its header has no column ") + column);
    }
    for (const char* column : later) index_.push_back(index_of(column));
  }

  /// Whether the file has the k-th column asked for (one of `later`).
  bool has(std::size_t k) const { return index_[k] != kAbsent; }

  /// The next row; false at the end.
  bool next() {
    if (!read(row_)) return false;
    // With as many cells as the header, each index found in the header is also valid in the row,
    // so `cell()` needs no check of its own.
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
      // The table reader's own stop is turned into a `FolderError`, so a caller has one kind of
      // error to handle for the contents of a table.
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
    // The whole cell must be used up: "12x" and "1.5" stop early and are refused, as are an empty
    // cell and a number beyond 64 bits.
    if (text.empty() || end.ec != std::errc() || end.ptr != text.data() + text.size()) {
      bad_cell(k, "a whole number");
    }
    return value;
  }
  /// How a fit ended, from the name of its status.
  maxent::FitStatus status(std::size_t k) const {
    // The name must match exactly. An empty cell is refused too, so a caller must first know that
    // the fit was made.
    for (const maxent::FitStatus status : maxent::kFitStatuses) {
      if (cell(k) == maxent::status_name(status)) return status;
    }
    bad_cell(k, "the status of a fit");
  }
  /// true or false; false for an empty cell (a fit that was not made).
  bool flag(std::size_t k) const {
    const std::string& text = cell(k);
    if (text == "true") return true;
    if (text.empty() || text == "false") return false;
    bad_cell(k, "true or false");
  }

  // Public because the readers below report their own checks of order and count through it, with
  // the folder and file filled in.
  [[noreturn]] void problem(std::string text) const {
    fault(dir_, name_, FolderError::Fault::content, std::move(text));
  }

 private:
  bool read(tables::Row& row) {
    try {
      return file_.next(row);
    } catch (const tables::RowStop& stop) {
      problem("line " + std::to_string(stop.line()) + ": " + stop.problem());
    }
  }
  // Messages count columns from 1, so index 0 is shown as column 1.
  tables::CellPlace place(std::size_t k) const { return {file_, row_.line, index_[k] + 1}; }
  [[noreturn]] void bad_cell(std::size_t k, const char* kind) const {
    problem("line " + std::to_string(row_.line) + " column " + std::to_string(index_[k] + 1) +
            " holds " + textio::quoted(cell(k), 40) + ", not " + kind);
  }

  // A value no real column index reaches. For a column of `later`, `has()` must be asked before
  // `cell()`, which would use this as an index.
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

  fs::path dir_;
  // Only the pointer is kept, so the name must outlive the table; the callers pass constants of
  // names.h.
  const char* name_;
  tables::TableFile file_;
  tables::Row header_;
  tables::Row row_;
  // For each column asked for, its place in the header, or `kAbsent`.
  std::vector<std::size_t> index_;
};

std::vector<ModelTrait> model_of(const Summary& s) {
  const Json& model = s.object(s.root(), "", "model");
  std::vector<ModelTrait> traits;
  // The order is part of the result: conditioning traits first, then tested ones, as
  // `read_multipliers` expects them within each quadrat.
  for (const char* role : {"given", "test"}) {
    const Json& list = s.array(model, "model", role);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // For example "model.given[0]", so that a message points at the very element.
      const std::string where = std::string("model.") + role + "[" + std::to_string(i) + "]";
      const Json& trait = s.object(list[i], where);
      ModelTrait t;
      t.column = s.integer(trait, where, "column");
      // A null name becomes an empty text; a missing one is still a fault.
      t.name = s.text_or_null(trait, where, "name");
      t.tested = std::string_view(role) == "test";
      traits.push_back(std::move(t));
    }
  }
  return traits;
}

// Options are optional as a whole and one by one: what is absent or null keeps the default of
// `RunOptions`. A value that is present with the wrong type is still a fault.
RunOptions options_of(const Summary& s) {
  RunOptions o;
  const auto found = s.root().find("options");
  if (found == s.root().end() || !found->is_object()) return o;
  const Json& options = *found;
  const auto given = [&](const char* key) {
    const auto value = options.find(key);
    return value != options.end() && !value->is_null();
  };
  if (given("solver")) o.solver = s.text(options, "options", "solver");
  if (given("tolerance")) o.tolerance = s.number(options, "options", "tolerance");
  if (given("max_passes")) o.max_passes = s.integer(options, "options", "max_passes");
  if (given("runs")) o.runs = s.integer(options, "options", "runs");
  if (given("seed")) o.seed = s.integer(options, "options", "seed");
  if (given("permute")) o.permute = s.text(options, "options", "permute");
  return o;
}

/// The member `key` of `parent`: two numbers, or none for null.
std::optional<std::array<double, 2>> pair_or_null(const Summary& s, const Json& parent,
                                                  std::string_view where, const char* key) {
  // Null means that there is no pair, but the key itself must be there. Either of the two elements
  // may be null and is then NaN.
  if (s.at(parent, where, key).is_null()) return std::nullopt;
  const std::vector<double> values = s.numbers(parent, where, key);
  if (values.size() != 2) s.bad("its " + join(where, key) + " is not two numbers");
  return std::array<double, 2>{values[0], values[1]};
}

/// The fits by status of the member `key` of `parent`.
StatusCounts statuses_of(const Summary& s, const Json& parent, std::string_view where,
                         const char* key) {
  const Json& statuses = s.object(parent, where, key);
  const std::string at = join(where, key);
  StatusCounts counts{};
  // Each known status must have its count; names in the file that are not known here are not
  // looked at.
  for (const maxent::FitStatus status : maxent::kFitStatuses) {
    counts[static_cast<std::size_t>(status)] = s.integer(statuses, at, maxent::status_name(status));
  }
  return counts;
}

InformationRecord information_of(const Summary& s, const Json& parent, std::string_view where) {
  const Json& i = s.object(parent, where, "information");
  const std::string at = join(where, "information");
  // The values are matched to the fields by position, so this order must stay that of
  // `InformationRecord`.
  return {s.number(i, at, "prior"),
          s.number(i, at, "reference"),
          s.number(i, at, "full"),
          s.number(i, at, "share_model"),
          s.number(i, at, "share_conditioning"),
          s.number(i, at, "share_tested")};
}

// Takes the schema and D from the caller because both decide how the p-value is obtained, so they
// must be read before the test.
TestRecord test_of(const Summary& s, const Json& test, std::int64_t schema, double D) {
  TestRecord t;
  t.statistics = s.numbers(test, "test", "statistics");
  t.runs = s.integer(test, "test", "runs");
  t.exceeding = s.number(test, "test", "exceeding");
  t.null_probability = s.number(test, "test", "null_probability");
  if (schema < kPValueSchema) {
    // A test from before the p-value: its runs at or above D counted here.
    t.at_least = runs_at_least(t.statistics, D);
    t.runs_done = s.integer(test, "test", "runs_done");
    // Without a finite D and finite statistics there is no count, and so the p-value is NaN.
    t.p_value = t.at_least ? analysis::permutation_p_value(*t.at_least, t.runs_done) : kNaN;
  } else {
    t.at_least = s.integer(test, "test", "at_least");
    t.p_value = s.number(test, "test", "p_value");
    t.runs_done = s.integer(test, "test", "runs_done");
  }
  t.stopped_early = s.boolean(test, "test", "stopped_early");
  t.interval = pair_or_null(s, test, "test", "interval");
  t.limits = pair_or_null(s, test, "test", "limits");
  // A null seed leaves `seed` as `TestRecord` starts it; a missing key is a fault.
  if (!s.at(test, "test", "seed").is_null()) t.seed = s.integer(test, "test", "seed");
  const Json& fits = s.object(test, "test", "fits");
  t.fit_count = s.integer(fits, "test.fits", "count");
  t.fits_capped = s.integer(fits, "test.fits", "cap_reached");
  t.worst_constraint_error = s.number(fits, "test.fits", "worst_constraint_error");
  // A summary without these counts is accepted, and `statuses` is then left unset.
  if (fits.contains("statuses")) t.statuses = statuses_of(s, fits, "test.fits", "statuses");
  return t;
}

std::vector<SiteFits> read_fits(const fs::path& dir) {
  // Each enumerator is the place of its column in the two lists given to `table` below: 0 to 13
  // are required, 14 and 15 may be absent. Changing one means changing the other.
  enum : std::size_t {
    kPosition,
    kQuadrat,
    kRefPasses,
    kRefCap,
    kRefError,
    kFullPasses,
    kFullCap,
    kFullError,
    kPrior,
    kReferenceInformation,
    kFullInformation,
    kShareModel,
    kShareConditioning,
    kShareTested,
    kRefStatus,
    kFullStatus
  };
  RunTable table(dir, kDiagnosticsFile,
                 {"position", "quadrat", "reference_passes", "reference_cap_reached",
                  "reference_constraint_error", "full_passes", "full_cap_reached",
                  "full_constraint_error", "information_prior", "information_reference",
                  "information_full", "share_model", "share_conditioning", "share_tested"},
                 {"reference_status", "full_status"});
  std::vector<SiteFits> fits;
  while (table.next()) {
    SiteFits row;
    row.position = table.integer(kPosition);
    // Without conditioning traits there is no reference fit: its cells are empty.
    row.reference = !table.empty(kRefPasses);
    // `integer()` refuses an empty cell, so the passes are read only when there was a reference
    // fit.
    if (row.reference) {
      row.reference_passes = table.integer(kRefPasses);
      row.reference_error = table.number(kRefError);
    }
    row.full_passes = table.integer(kFullPasses);
    row.full_error = table.number(kFullError);
    // Needs no such condition, since `flag()` takes an empty cell as false.
    row.reference_capped = table.flag(kRefCap);
    row.full_capped = table.flag(kFullCap);
    // Both conditions are needed: the column may be missing from the file, and its cell is empty
    // when no reference fit was made.
    if (table.has(kRefStatus) && row.reference) row.reference_status = table.status(kRefStatus);
    if (table.has(kFullStatus)) row.full_status = table.status(kFullStatus);
    row.quadrat = table.cell(kQuadrat);
    // Values that do not apply have empty cells and become NaN.
    row.information = {table.number(kPrior),
                       table.number(kReferenceInformation),
                       table.number(kFullInformation),
                       table.number(kShareModel),
                       table.number(kShareConditioning),
                       table.number(kShareTested)};
    fits.push_back(std::move(row));
  }
  return fits;
}

// Splits the rows into one list per trait, each with one value per quadrat, so that index q means
// the same quadrat in `positions`, `lambda0` and each list of `by_trait`. With model columns 3 and
// 5, the rows of a quadrat must be traits 0, 3 and 5 in that order.
SiteMultipliers read_multipliers(const fs::path& dir, const std::vector<ModelTrait>& model) {
  enum : std::size_t { kPosition, kTrait, kMultiplier, kPerSd };
  RunTable table(dir, kMultipliersFile, {"position", "trait", "multiplier"}, {"multiplier_per_sd"});
  SiteMultipliers m;
  m.per_sd = table.has(kPerSd);
  m.by_trait.resize(model.size());
  if (m.per_sd) m.per_sd_by_trait.resize(model.size());
  // Each quadrat's rows: λ0 (trait 0), then the model's traits in order.
  std::size_t next_trait = model.size() + 1;
  // `next_trait` is also the number of multipliers read so far for the last position, so this must
  // run before a new position is added. If a quadrat of that model ends after trait 3, the message
  // says 2 where the model has 3.
  const auto short_of = [&] {
    table.problem("quadrat position " + std::to_string(m.positions.back()) + " has " +
                  std::to_string(next_trait) + " multipliers where the model has " +
                  std::to_string(model.size() + 1));
  };
  while (table.next()) {
    const std::int64_t position = table.integer(kPosition);
    const std::int64_t trait = table.integer(kTrait);
    // Only the last position is compared. One that returns later starts a new entry, which `read`
    // then finds unlike the quadrats of diagnostics.csv.
    if (m.positions.empty() || position != m.positions.back()) {
      // `next_trait` starts at the full count, so the first row passes as if a complete quadrat
      // had gone before it.
      if (next_trait != model.size() + 1) short_of();
      m.positions.push_back(position);
      next_trait = 0;
    }
    // Must come before the lookup below, which would otherwise go past the end of `model`.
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
      m.lambda0.push_back(value);
    } else {
      // Trait 0 has its own list, so the model's first trait is at index 0 here.
      m.by_trait[next_trait - 1].push_back(value);
      if (m.per_sd) m.per_sd_by_trait[next_trait - 1].push_back(table.number(kPerSd));
    }
    ++next_trait;
  }
  // No change of position follows the last quadrat, so its count is checked here. A table without
  // rows passes, and `read` compares it with the fits.
  if (!m.positions.empty() && next_trait != model.size() + 1) short_of();
  return m;
}

/// fitted.csv, whose rows must be the S states of each quadrat of `fits`,
/// in order, each state of the same species in every quadrat.
FittedValues read_fitted(const fs::path& dir, std::size_t S, const std::vector<SiteFits>& fits) {
  enum : std::size_t { kPosition, kState, kObserved, kPredicted, kReference, kSpecies };
  RunTable table(dir, kFittedFile, {"position", "state", "observed", "predicted", "reference"},
                 {"species"});
  // `read` has already made sure that `fits` holds Q quadrats, so this is S x Q.
  const std::size_t rows = S * fits.size();
  FittedValues f;
  f.observed.reserve(rows);
  f.predicted.reserve(rows);
  f.reference.reserve(rows);
  for (std::size_t k = 0; table.next(); ++k) {
    const std::string line = "line " + std::to_string(table.line());
    // Checked before `fits` is indexed. It also covers S = 0, where the first row is already one
    // too many and the division below is never reached.
    if (k == rows) {
      fault(
          dir, kFittedFile, FolderError::Fault::other_run,
          line + " is a row more than the S x Q = " + std::to_string(rows) + " of " + kSummaryFile);
    }
    // Rows run through the states within each quadrat: with S = 3, row k = 7 belongs to `fits[2]`
    // and is state 2.
    const std::int64_t position = fits[k / S].position;
    const auto state = static_cast<std::int64_t>(k % S + 1);
    if (table.integer(kPosition) != position || table.integer(kState) != state) {
      table.problem(line + " is not state " + std::to_string(state) + " of quadrat position " +
                    std::to_string(position) + ", the row of that place in the run's order");
    }
    if (table.has(kSpecies)) {
      // The first S rows set the species of the states; later rows are compared with them, so
      // `f.species[k % S]` is already there.
      if (k < S) {
        f.species.push_back(table.cell(kSpecies));
      } else if (table.cell(kSpecies) != f.species[k % S]) {
        table.problem(line + " has species " + textio::quoted(table.cell(kSpecies), 40) +
                      " for state " + std::to_string(state) + ", which is " +
                      textio::quoted(f.species[k % S], 40) + " in the first quadrat");
      }
    }
    f.observed.push_back(table.number(kObserved));
    f.predicted.push_back(table.number(kPredicted));
    f.reference.push_back(table.number(kReference));
  }
  // Can only mean too few rows, as a surplus row was refused in the loop.
  if (f.observed.size() != rows) {
    fault(dir, kFittedFile, FolderError::Fault::other_run,
          "it has " + std::to_string(f.observed.size()) + " rows where " + kSummaryFile +
              "'s S x Q is " + std::to_string(rows));
  }
  return f;
}

/// Each quadrat's D term, from summary.json's quadrats, which must be
/// those of diagnostics.csv.
void read_D_terms(const Summary& s, std::vector<SiteFits>& fits) {
  const Json& quadrats = s.array(s.root(), "", "quadrats");
  // A wrong number is a fault of the summary, which then contradicts its own Q, while different
  // positions below mean that diagnostics.csv is from another run.
  if (quadrats.size() != fits.size()) {
    s.bad("its quadrats are " + std::to_string(quadrats.size()) + " where its Q is " +
          std::to_string(fits.size()));
  }
  for (std::size_t q = 0; q < fits.size(); ++q) {
    const std::string where = "quadrats[" + std::to_string(q) + "]";
    const Json& quadrat = s.object(quadrats[q], where);
    if (s.integer(quadrat, where, "position") != fits[q].position) {
      fault(s.dir(), kDiagnosticsFile, FolderError::Fault::other_run,
            std::string("its quadrats are not those of ") + kSummaryFile);
    }
    fits[q].D_term = s.number(quadrat, where, "D_term");
  }
}

/// The bytes of the summary.json in `dir`: FolderError (missing,
/// not_regular, unreadable) when they cannot be read.
std::string summary_bytes(const fs::path& dir) {
  int failure = 0;
  std::optional<std::string> bytes = textio::read_file_bytes(dir / kSummaryFile, failure);
  if (!bytes) {
    // `failure` holds either a system error number or `kNotARegularFile`. A missing summary is
    // kept apart from other failures because it has its own message in `stop_at`.
    const FolderError::Fault why = failure == ENOENT ? FolderError::Fault::missing
                                   : failure == textio::kNotARegularFile
                                       ? FolderError::Fault::not_regular
                                       : FolderError::Fault::unreadable;
    fault(dir, kSummaryFile, why, textio::read_failure_text(failure));
  }
  return std::move(*bytes);
}

// `problem` completes the sentence "FILE in DIR is not ...", so the texts passed in must read on
// from there.
[[noreturn]] void not_a_run_file(const fs::path& dir, std::string_view file,
                                 std::string_view problem) {
  runtime::error_stop("MT-17", std::string(file) + " in " + textio::printable(dir.string()) +
                                   " is not " + std::string(problem));
}

}  // namespace

void stop_at(const FolderError& e) {
  using Fault = FolderError::Fault;
  const fs::path dir(e.folder);
  const bool summary = e.file == kSummaryFile;
  // The calls in these cases do not return, so no case runs into the next; `content` alone leaves
  // the switch, for the message at the end.
  switch (e.fault) {
    case Fault::missing:
      not_a_run_file(dir, e.file,
                     "there; a run writes it when it ends normally, after the other files");
    case Fault::not_regular:
      not_a_run_file(dir, e.file, "a regular file");
    case Fault::unreadable:
      // A file that cannot be read is a system error and has its own code, unlike a file whose
      // contents or kind are wrong.
      runtime::error_stop(
          "IO-09",
          "system file error - " + textio::printable((dir / e.file).string()) + ": " + e.detail);
    case Fault::not_json:
      not_a_run_file(dir, e.file, e.detail);
    case Fault::not_object:
      not_a_run_file(dir, e.file, "a run's summary: it is no JSON object");
    case Fault::other_run:
      not_a_run_file(dir, e.file, "this run's: " + e.detail);
    case Fault::content:
      break;
  }
  not_a_run_file(dir, e.file,
                 (summary ? "a run's summary: " : "a table a run writes: ") + e.detail);
}

// Counts equality as reaching D: with statistics 0.2, 0.5 and 0.7 and D = 0.5 the count is 2. One
// value that is not finite makes the whole count unknown, since it cannot be ranked against D; an
// empty list gives 0.
std::optional<std::int64_t> runs_at_least(std::span<const double> statistics, double D) {
  if (!std::isfinite(D)) return std::nullopt;
  std::int64_t count = 0;
  for (const double s : statistics) {
    if (!std::isfinite(s)) return std::nullopt;
    if (s >= D) ++count;
  }
  return count;
}

Summary::Summary(fs::path dir, std::string_view bytes) : dir_(std::move(dir)) {
  ParsedJson parsed = parse_run_json(bytes);
  // The parser reports a failure as text, not by throwing, so it must be looked at before the
  // value is taken.
  if (!parsed.problem.empty()) {
    fault(dir_, kSummaryFile, FolderError::Fault::not_json, std::move(parsed.problem));
  }
  root_ = std::move(parsed.value);
  // Guarantees that the root is an object, on which the accessors can look up keys.
  if (!root_.is_object()) fault(dir_, kSummaryFile, FolderError::Fault::not_object);
}

// The member accessors below all look up their key here, so a missing key gives the same message
// everywhere. A key whose value is null is present, and each accessor decides whether null will
// do.
const Json& Summary::at(const Json& parent, std::string_view where, const char* key) const {
  const auto found = parent.find(key);
  if (found == parent.end()) bad("it has no " + join(where, key));
  return *found;
}

// The reference points into the parsed document, so it may be used only as long as that document
// lives.
const Json& Summary::object(const Json& parent, std::string_view where, const char* key) const {
  const Json& value = at(parent, where, key);
  if (!value.is_object()) wrong(join(where, key), "an object");
  return value;
}

const Json& Summary::array(const Json& parent, std::string_view where, const char* key) const {
  const Json& value = at(parent, where, key);
  if (!value.is_array()) wrong(join(where, key), "an array");
  return value;
}

// For a value already in hand, such as a list element, whose full place is `where`; the form with
// a key looks the member up first.
const Json& Summary::object(const Json& value, std::string_view where) const {
  if (!value.is_object()) wrong(where, "an object");
  return value;
}

const Json* Summary::object_or_null(const Json& parent, std::string_view where,
                                    const char* key) const {
  // The key must be there: only an explicit null gives `nullptr`, which `read` takes as a run
  // without a test.
  const Json& value = at(parent, where, key);
  if (value.is_null()) return nullptr;
  if (!value.is_object()) wrong(join(where, key), "an object or null");
  return &value;
}

std::string Summary::text(const Json& value, std::string_view where) const {
  if (!value.is_string()) wrong(where, "a text");
  return value.get<std::string>();
}

std::string Summary::text(const Json& parent, std::string_view where, const char* key) const {
  return text(at(parent, where, key), join(where, key));
}

std::string Summary::text_or_null(const Json& parent, std::string_view where,
                                  const char* key) const {
  const Json& value = at(parent, where, key);
  return value.is_null() ? std::string() : text(value, join(where, key));
}

double Summary::number(const Json& value, std::string_view where) const {
  // The counterpart of `JsonValues::number`, which writes a value that is not finite as null.
  if (value.is_null()) return kNaN;
  if (!value.is_number()) wrong(where, "a number or null");
  return value.get<double>();
}

double Summary::number(const Json& parent, std::string_view where, const char* key) const {
  return number(at(parent, where, key), join(where, key));
}

float Summary::single(const Json& parent, std::string_view where, const char* key) const {
  const double value = number(parent, where, key);
  // The value must survive the way to `float` and back: 0.5 does, 0.1 does not, because its
  // nearest single-precision value is another number. NaN from a null is refused as well.
  if (!std::isfinite(value) || static_cast<double>(static_cast<float>(value)) != value) {
    wrong(join(where, key), "a finite single-precision value");
  }
  return static_cast<float>(value);
}

std::int64_t Summary::integer(const Json& parent, std::string_view where, const char* key) const {
  const Json& value = at(parent, where, key);
  // A number written as 1.0 is no integer to the parser and is refused. Unsigned values above
  // 9223372036854775807 are caught here, as the conversion below would turn them negative.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<std::uint64_t>() > kMaxInteger)) {
    wrong(join(where, key), "a whole number of 64 bits");
  }
  return value.get<std::int64_t>();
}

std::int64_t Summary::count(const Json& parent, std::string_view where, const char* key) const {
  const std::int64_t value = integer(parent, where, key);
  // Keeping counts within 32 bits also lets `read` multiply two of them in 64 bits without
  // overflow.
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
    wrong(join(where, key), "a count a run can hold (0 to 2147483647)");
  }
  return value;
}

bool Summary::boolean(const Json& parent, std::string_view where, const char* key) const {
  const Json& value = at(parent, where, key);
  if (!value.is_boolean()) wrong(join(where, key), "true or false");
  return value.get<bool>();
}

std::vector<double> Summary::numbers(const Json& parent, std::string_view where,
                                     const char* key) const {
  const Json& list = array(parent, where, key);
  std::vector<double> values;
  values.reserve(list.size());
  const std::string place = join(where, key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A null element becomes NaN and keeps its place, so indexes stay those of the file; a bad one
    // is named as in "test.statistics[3]".
    values.push_back(number(list[i], place + "[" + std::to_string(i) + "]"));
  }
  return values;
}

void Summary::bad(std::string what) const {
  // Throws, so the accessors can go on to use a value after their checks without an `else`.
  fault(dir_, kSummaryFile, FolderError::Fault::content, std::move(what));
}

void Summary::wrong(std::string_view name, const char* kind) const {
  // Gives, for example, "its test.runs is not a whole number of 64 bits".
  bad("its " + std::string(name) + " is not " + kind);
}

Summary read_summary(const fs::path& dir) { return Summary(dir, summary_bytes(dir)); }

RunRecord read(const fs::path& dir) { return read(dir, summary_bytes(dir)); }

// Takes the summary's bytes from the caller, so one that already holds them gets a record of
// exactly those bytes, without a second reading of summary.json.
RunRecord read(const fs::path& dir, std::string_view summary_text) {
  RunRecord r{Summary(dir, summary_text)};
  // `s` and `j` refer into `r`, so `r.summary` must stay in place until the last use of them
  // below.
  const Summary& s = r.summary;
  const Json& j = s.root();
  r.S = s.count(j, "", "S");
  r.Q = s.count(j, "", "Q");
  // Each factor is within bounds by itself, but `fitted.csv` has a row for each pair, so the
  // product is limited too.
  if (r.S * r.Q > std::numeric_limits<std::int32_t>::max()) {
    s.bad("its S x Q is more lines than a run can hold");
  }
  r.model = model_of(s);
  r.options = options_of(s);
  const Json* test = s.object_or_null(j, "", "test");
  r.schema = s.integer(j, "", "schema");
  r.D = s.number(j, "", "D");
  // Comes after schema and D, which `test_of` needs.
  if (test != nullptr) r.test = test_of(s, *test, r.schema, r.D);

  r.fits = read_fits(dir);
  r.multipliers = read_multipliers(dir, r.model);
  const auto quadrats = static_cast<std::size_t>(r.Q);
  // Must precede `read_fitted`, which derives its number of rows from `fits`.
  if (r.fits.size() != quadrats) {
    fault(dir, kDiagnosticsFile, FolderError::Fault::other_run,
          "it has " + std::to_string(r.fits.size()) + " quadrats where " + kSummaryFile + " has " +
              std::to_string(r.Q));
  }
  // With both ends given, `std::equal` also compares the lengths, so a missing or additional
  // quadrat is found as well as a different position.
  if (!std::equal(r.multipliers.positions.begin(), r.multipliers.positions.end(), r.fits.begin(),
                  r.fits.end(),
                  [](std::int64_t p, const SiteFits& f) { return p == f.position; })) {
    fault(dir, kMultipliersFile, FolderError::Fault::other_run,
          std::string("its quadrats are not those of ") + kDiagnosticsFile);
  }
  // Completes the records made from diagnostics.csv, matching by index after checking each
  // position.
  read_D_terms(s, r.fits);
  r.fitted = read_fitted(dir, static_cast<std::size_t>(r.S), r.fits);
  r.r2 = s.number(j, "", "r2");
  r.threads = s.integer(j, "", "threads");
  r.mean_abs = s.numbers(j, "", "mean_abs_multipliers");
  r.information = information_of(s, j, "");
  // A summary without these counts is accepted, as in `test_of`.
  if (j.contains("fits")) r.statuses = statuses_of(s, j, "", "fits");
  const Json& warnings = s.array(j, "", "warnings");
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    r.warnings.push_back(s.text(warnings[i], "warnings[" + std::to_string(i) + "]"));
  }
  return r;
}

}  // namespace runfolder
