// The trait matrix file from arbitrary bytes: reading, the echo of the last
// row, the state count, the scaling and the choice of usable traits.
//
// Byte 0 gives T (1 to 30); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "harness.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "rundriver/input_echoes.h"
#include "textio/line_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int32_t T = 1 + data[0] % 30;
  textio::MemorySource file(harness::text_of(data + 1, size - 1), textio::SourceKind::file);
  auto matrix = std::make_unique<input::TraitMatrix>();
  harness::LineStore console;
  harness::LineStore results;
  harness::run_to_its_end([&] {
    input::read_trait_matrix(file, "traits.txt", T, *matrix);
    if (matrix->S < 2 || matrix->S > 1000 || matrix->T != T) harness::fault();
    rundriver::show_last_trait_row(console, *matrix);
    rundriver::echo_state_count(results, console, matrix->S);
    input::scale_traits(*matrix);
    static_cast<void>(input::usable_traits(*matrix));
  });
  return 0;
}
