#include "maxent/ca.h"

#include <cassert>
#include <cstddef>
#include <vector>

#include "textio/fixed_layout.h"
#include "textio/free_write.h"

// Verbatim: the report's labels ("ERROR in CA:", "xtraits(j,i):", "ra = ")
// are the program's own; never corrected.

namespace maxent {
namespace {

constexpr textio::Layout kValueDump = textio::layout("(30(F8.2,1X))");

void write_values(textio::LineSink& console, std::span<const float> values) {
  std::vector<textio::Item> items(values.begin(), values.end());
  textio::write_fixed(console, kValueDump, items);
}

}  // namespace

CaOutcome CA(MatrixView<const float> xtraits, std::int32_t S, std::int32_t nc,
             std::span<const float> ra, std::span<float> result) {
  assert(S >= 0 && S <= xtraits.ld && static_cast<std::size_t>(S) <= ra.size());
  assert(nc >= 0 && nc <= xtraits.cols && static_cast<std::size_t>(nc) <= result.size());
  const auto states = static_cast<std::size_t>(S);
  // Cleared first, so that after a stop the values not computed read 0.
  for (std::size_t i = 0; i < static_cast<std::size_t>(nc); ++i) result[i] = 0.0f;
  for (std::int32_t i = 0; i < nc; ++i) {
    // The single-precision running sum is rounded after every term, as the
    // constraint values are defined.
    const float* column = xtraits.column(i);
    float sum = 0.0f;
    for (std::size_t j = 0; j < states; ++j) {
      sum = static_cast<float>(static_cast<double>(sum) +
                               static_cast<double>(column[j]) * static_cast<double>(ra[j]));
    }
    result[static_cast<std::size_t>(i)] = sum;
    // The fit takes the logarithm of every constraint value.
    if (!(sum > 0.0f)) return {i + 1, {column, states}, ra.first(states)};
  }
  for (std::size_t i = static_cast<std::size_t>(nc); i < result.size(); ++i) result[i] = 0.0f;
  return {};
}

void write_report(textio::LineSink& console, const CaOutcome& outcome) {
  assert(!outcome.ok());
  textio::write_free(console, {"ERROR in CA:"});
  textio::write_free(console, {"i=", outcome.failed_column});
  textio::write_free(console, {"xtraits(j,i):"});
  write_values(console, outcome.column);
  textio::write_free(console, {"ra = "});
  write_values(console, outcome.ra);
}

}  // namespace maxent
