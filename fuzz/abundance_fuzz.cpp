// The abundance file from arbitrary bytes: reading, the quadrat registry, the
// notice and echo of the last line, and the check of the line count.
//
// Bytes 0-1 give S (1 to 1000), bytes 2-3 the Q entered (1 to 10000); the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

#include "harness.h"
#include "input/abundance.h"
#include "rundriver/console_dialogue.h"
#include "rundriver/input_echoes.h"
#include "textio/console.h"
#include "textio/line_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int32_t S = 1 + (data[0] | data[1] << 8) % 1000;
  const std::int32_t Q = 1 + (data[2] | data[3] << 8) % 10000;
  textio::MemorySource file(harness::text_of(data + 4, size - 4), textio::SourceKind::file);
  // No ENTER is typed: every pause ends at the end of the console input.
  textio::MemorySource typed("", textio::SourceKind::console);
  std::ostringstream screen;
  textio::Console console(typed, screen);
  rundriver::ConsoleDialogue dialogue(console);
  auto table = std::make_unique<input::AbundanceTable>();
  auto registry = std::make_unique<input::QuadratRegistry>();
  harness::run_to_its_end([&] {
    const input::AbundanceRead read =
        input::read_abundance(file, "abund.txt", S, Q, *table, *registry);
    if (read.lines < 1 || read.lines > 10000 || read.quadrats != registry->count())
      harness::fault();
    if (read.quadrat_limit) {
      if (read.quadrats != 10000) harness::fault();
      rundriver::stop_at_quadrat_limit(dialogue);
    }
    rundriver::echo_abundance(console, dialogue, read, *table, Q);
    input::check_abundance_lines(read, S, "abund.txt");
  });
  return 0;
}
