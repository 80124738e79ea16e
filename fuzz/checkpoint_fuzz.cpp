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

#include "batch/checkpoint.h"
#include "batch/digest.h"
#include "harness.h"
#include "numeric/random.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) {
    text.push_back('\n');
    const std::optional<std::string> digest = batch::sha256_of_bytes(text);
    if (!digest) harness::fault();
    text += "sha256 " + *digest + "\n";
  }
  batch::Checkpoint checkpoint;
  try {
    checkpoint = batch::parse_checkpoint(text);
  } catch (const batch::UnusableCheckpoint& unusable) {
    if (unusable.reason.empty()) harness::fault();
    return 0;
  }
  const std::string again = batch::checkpoint_text(checkpoint);
  if (batch::checkpoint_text(batch::parse_checkpoint(again)) != again) harness::fault();
  numeric::RandomStream stream(checkpoint.position.stream);
  std::int32_t seed = checkpoint.position.seed;
  std::vector<std::int32_t> perm(40);
  stream.permdraw(seed, perm);
  return 0;
}
