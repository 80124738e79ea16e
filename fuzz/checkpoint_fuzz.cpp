// Checkpoint files from arbitrary bytes: each is taken up or refused with
// its reason, never anything else.
//
// Byte 0, bit 0 clear: the rest is the file as it is. Bit 0 set: the rest
// is the JSON text of one, given the line of its SHA-256, so that what the
// digest would catch gets past it. A checkpoint taken up is written again
// and read back to the same bytes, and its random stream draws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "runfolder/digest.h"
#include "harness.h"
#include "numeric/random.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) {
    text.push_back('\n');
    const std::optional<std::string> digest = runfolder::sha256_of_bytes(text);
    if (!digest) harness::fault();
    text += "sha256 " + *digest + "\n";
  }
  checkpoint::Checkpoint held;
  try {
    held = checkpoint::parse_checkpoint(text);
  } catch (const checkpoint::UnusableCheckpoint& unusable) {
    if (unusable.reason.empty()) harness::fault();
    return 0;
  }
  const std::string again = checkpoint::checkpoint_text(held);
  if (checkpoint::checkpoint_text(checkpoint::parse_checkpoint(again)) != again) harness::fault();
  numeric::RandomStream stream(held.position.stream);
  std::int32_t seed = held.position.seed;
  std::vector<std::int32_t> perm(40);
  stream.permdraw(seed, perm);
  return 0;
}
