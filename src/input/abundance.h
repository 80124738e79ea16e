#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/capacity.h"
#include "textio/line_io.h"

namespace input {

/// The abundance file by line k = (q - 1) * S + i, counted from 0 here:
/// state i of the q-th quadrat, whatever numbers the line itself carries.
struct AbundanceTable {
  std::vector<float> quadrat;    ///< quadrat number as written
  std::vector<float> state;      ///< as written; only shown
  std::vector<float> abundance;  ///< relative abundance
  std::vector<double> prior;
};

/// The distinct quadrat numbers in order of first appearance. Two numbers
/// are one quadrat when they are equal as single-precision values (3 and
/// 3.0, 0 and -0); a NaN equals nothing, so each is a quadrat of its own.
class QuadratRegistry {
 public:
  void clear();
  const std::vector<float>& numbers() const { return numbers_; }
  std::int32_t count() const { return static_cast<std::int32_t>(numbers_.size()); }

 private:
  std::vector<float> numbers_;
  /// The bit patterns listed (0 for -0), so that a lookup does not grow with
  /// the number of quadrats.
  std::unordered_set<std::uint32_t> listed_;

  friend bool quadreg(float quadrat, QuadratRegistry& registry, std::int32_t most);
};

/// What reading the abundance file found.
struct AbundanceRead {
  std::int32_t lines = 0;     ///< complete lines read, at least 1
  std::int32_t quadrats = 0;  ///< distinct quadrat numbers: the run's Q from here on
  float last_quadrat = 0.0f;  ///< quadrat number of the last line
  /// A distinct quadrat number beyond the limit (the 10001st in the
  /// dialogue) was met: reading stopped at its line, which is not in the
  /// table, and the run is to end there.
  bool quadrat_limit = false;
};

/// Adds a quadrat number to the registry unless an equal single-precision
/// value is listed. False for a new number when the registry already holds
/// `most` (10000 in the dialogue): it is not added.
[[nodiscard]] bool quadreg(float quadrat, QuadratRegistry& registry,
                           std::int32_t most = cap::kMaxQuadrats);

/// The Q of a run that reads every line of the abundance file and takes
/// the quadrats found, as a batch run does unless it is told a count.
inline constexpr std::int32_t kEveryLine = 0;

/// Reads up to 2 x S x Q lines (every line for Q = kEveryLine) of quadrat, state, abundance and
/// prior into the table and registers their quadrat numbers; a 10001st distinct quadrat number
/// beyond the limit ends the reading with `quadrat_limit` set. Stops the run with MT-02 when the
/// file ends inside a line, MT-04 on a missing value, MT-05 on a line beyond the limit (the 10001st
/// in the dialogue) and MT-06 when the file gives no line at all.
AbundanceRead read_abundance(textio::LineSource& file, std::string_view file_name, std::int32_t S,
                             std::int32_t Q, AbundanceTable& table, QuadratRegistry& registry,
                             const cap::Limits& limits = {});

/// What the run tells when the abundance file names a 10001st distinct
/// quadrat, before it ends with status 1.
inline constexpr std::string_view kQuadratLimitNotice =
    "ERROR: maximum number of quadrats is 10000";

/// The notice that the file holds `found` distinct quadrats, not the `Q`
/// entered.
std::string quadrat_count_notice(std::int32_t Q, std::int32_t found);

/// Stops the run with MT-07 unless the file gave exactly S lines for each of
/// its distinct quadrats.
void check_abundance_lines(const AbundanceRead& read, std::int32_t S, std::string_view file_name);

}  // namespace input
