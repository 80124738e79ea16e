/*
 * Reads quadrat, state, abundance and prior records into parallel columns while collecting the
 * distinct quadrat numbers. Each record passes the quadrat registry first, then the line and sign
 * limits, and only then enters the table, so the four columns stay equally long. The count of
 * quadrats found goes back in the result, and the line check takes its quadrat count from there,
 * so it has to run after the reading.
 */
#include "input/abundance.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "input/data_file.h"
#include "runtime/run_stop.h"
#include "textio/number_text.h"

namespace input {
namespace {

constexpr std::string_view kKind = "abundance file";

std::string count_of(std::int64_t n, std::string_view noun) {
  std::string text = std::to_string(n) + ' ';
  text += noun;
  if (n != 1) text += 's';
  return text;
}

}  // namespace

void QuadratRegistry::clear() {
  numbers_.clear();
  listed_.clear();
}

// The lookup comes before the capacity test, so a full registry still accepts numbers it knows:
// with `most` = 2 and 5 and 7 listed, another 5 gives true and 9 gives false. A NaN enters only
// `numbers_`, which can therefore be longer than `listed_`.
bool quadreg(float quadrat, QuadratRegistry& registry, std::int32_t most) {
  // Equal floats have equal bits but for the two zeros; a NaN is never found.
  const std::uint32_t bits = quadrat == 0.0F ? 0U : std::bit_cast<std::uint32_t>(quadrat);
  const bool nan = std::isnan(quadrat);
  if (!nan && registry.listed_.count(bits) != 0) return true;
  if (registry.count() >= most) return false;
  registry.numbers_.push_back(quadrat);
  if (!nan) registry.listed_.insert(bits);
  return true;
}

AbundanceRead read_abundance(textio::LineSource& file, std::string_view file_name, std::int32_t S,
                             std::int32_t Q, AbundanceTable& table, QuadratRegistry& registry,
                             const cap::Limits& limits) {
  // 64 bits: S x Q as entered may pass the 32-bit range before any check.
  const std::int64_t expected = std::int64_t{S} * Q;
  // Reading past the expected count lets a surplus show up in the totals: S = 3 and Q = 4 expect
  // 12 lines, and up to 24 are read.
  const std::int64_t limit =
      Q == kEveryLine ? std::numeric_limits<std::int64_t>::max() : 2 * expected;
  DataFile data(file, kKind, file_name, "line");
  registry.clear();
  table = {};

  AbundanceRead read;
  float quadrat = 0.0f;
  float state = 0.0f;
  float abundance = 0.0f;
  double prior = 0.0;
  const std::array<textio::Target, 4> items{&quadrat, &state, &abundance, &prior};
  while (read.lines < limit && data.read_record(items)) {
    // A line beyond the table still counts its quadrat first: a 10001st
    // distinct quadrat is the registry's own limit, reported as such.
    if (!quadreg(quadrat, registry, limits.max_quadrats)) {
      read.quadrat_limit = true;
      break;
    }
    // Tested before the appends and the increment, so neither the table nor the 32-bit line count
    // can pass the limit.
    if (read.lines == limits.max_lines) {
      data.stop("MT-05", "has more than " + std::to_string(limits.max_lines) + " lines");
    }
    // A NaN or -0 compares false here and is kept.
    if (limits.refuse_negative && abundance < 0.0f) {
      data.stop("MT-16", "has the negative abundance " + textio::shortest_text(abundance));
    }
    if (limits.refuse_negative && prior < 0.0) {
      data.stop("MT-16", "has the negative prior " + textio::shortest_text(prior));
    }
    table.quadrat.push_back(quadrat);
    table.state.push_back(state);
    table.abundance.push_back(abundance);
    table.prior.push_back(prior);
    read.last_quadrat = quadrat;
    ++read.lines;
  }
  if (read.lines == 0) runtime::error_stop("MT-06", data.title() + " has no lines");
  read.quadrats = registry.count();
  return read;
}

void check_abundance_lines(const AbundanceRead& read, std::int32_t S, std::string_view file_name) {
  // Uses the quadrats found, not the Q entered: 3 states in 2 quadrats need 6 lines in total.
  const std::int64_t needed = std::int64_t{S} * read.quadrats;
  if (read.lines == needed) return;
  std::string message(kKind);
  message += ' ';
  message += trim_blanks(file_name);
  message += " has " + count_of(read.lines, "line") + " where " + count_of(S, "state") + " in " +
             count_of(read.quadrats, "quadrat") + " need " + std::to_string(needed);
  runtime::error_stop("MT-07", message);
}

std::string quadrat_count_notice(std::int32_t Q, std::int32_t found) {
  return "Number of unique quadrats in file is not equal to the number input (" +
         std::to_string(Q) + "). Analysis will be based on " + std::to_string(found) +
         " quadrats only.";
}

}  // namespace input
