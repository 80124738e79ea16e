// Free-form and text reads of arbitrary bytes, statement after statement
// until the input ends or a read ends the run.
//
// Byte 0: bit 0 console source (else a file), bit 1 reads with an end-of-file
// branch, bit 2 every second statement a text read, bits 3-7 items per
// statement minus 1. Byte 1: the item kinds, two bits per item, repeating
// (integer, single, double, integer). Byte 2: the text field width. The rest
// is the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "harness.h"
#include "textio/free_read.h"
#include "textio/line_sources.h"

namespace {

constexpr std::size_t kMaxItems = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t kinds = data[1];
  const int width = 1 + data[2] * 4;  // 1 to 1021
  const auto source_kind = (mode & 1) != 0 ? textio::SourceKind::console : textio::SourceKind::file;
  const bool eof_branch = (mode & 2) != 0;
  const bool text_reads = (mode & 4) != 0;
  const std::size_t n_items = 1 + (mode >> 3);

  std::array<std::int32_t, kMaxItems> integers{};
  std::array<float, kMaxItems> singles{};
  std::array<double, kMaxItems> doubles{};
  std::array<textio::Target, kMaxItems> targets;
  for (std::size_t i = 0; i < kMaxItems; ++i) {
    switch ((kinds >> (2 * (i % 4))) & 3) {
      case 1:
        targets[i] = &singles[i];
        break;
      case 2:
        targets[i] = &doubles[i];
        break;
      default:
        targets[i] = &integers[i];
    }
  }
  const std::span<const textio::Target> items(targets.data(), n_items);

  textio::MemorySource in(harness::text_of(data + 3, size - 3), source_kind);
  harness::run_to_its_end([&] {
    // Every statement takes at least one line, so the loop ends with the input.
    for (int statement = 0;; ++statement) {
      if (text_reads && statement % 2 == 1) {
        if (textio::read_text(in, width, 80).size() != 80) harness::fault();
        continue;
      }
      const textio::ReadResult result = textio::read_free(in, items, eof_branch);
      if (n_items < kMaxItems && (result.filled >> n_items) != 0) harness::fault();
      if (result.end_of_file) return;
    }
  });
  return 0;
}
