// A chunk's results between the processes of a job: every value arrives
// with its bits, and bytes that are no chunk are refused.
#include "cluster/chunk_bytes.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Builds a chunk of four statistics and ten fits; the failure fields keep their defaults unless
// failed is set.
analysis::ChunkResult sample(bool failed) {
  analysis::ChunkResult chunk;
  chunk.first_run = 33;
  // Values that a conversion through text or arithmetic could change: the sign of a zero, a NaN,
  // and the smallest subnormal, which flushing would turn into 0.
  chunk.statistics = {0.25F, -0.0F, std::nanf("1"), std::numeric_limits<float>::denorm_min()};
  for (int i = 0; i < 9; ++i) {
    // The status cycles through 0 to 3 and the cap flag alternates, so i = 5 gives 5000 passes,
    // cap reached, error 6 * 2^-35 and status 1.
    chunk.fits.push_back({i * 1000, i % 2 == 1, std::ldexp(1.0 + i, -40 + i),
                          static_cast<maxent::FitStatus>(i % 4)});
  }
  chunk.fits.push_back({7, false, std::numeric_limits<double>::quiet_NaN()});
  if (failed) {
    chunk.failed_run = 36;
    chunk.failed_position = 2;
  }
  return chunk;
}

TEST(ChunkBytes, EveryValueArrivesWithItsBits) {
  for (const bool failed : {false, true}) {
    const analysis::ChunkResult sent = sample(failed);
    const std::optional<analysis::ChunkResult> got = cluster::chunk_of(cluster::chunk_bytes(sent));
    // Stops here on a refusal, since the lines below dereference got.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first_run, sent.first_run);
    EXPECT_EQ(got->failed_run, sent.failed_run);
    EXPECT_EQ(got->failed_position, sent.failed_position);
    ASSERT_EQ(got->statistics.size(), sent.statistics.size());
    for (std::size_t i = 0; i < sent.statistics.size(); ++i) {
      // Bits are compared because a NaN never equals itself and -0.0 equals 0.0, so a float
      // comparison would fail on the first and miss a lost sign on the second.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got->statistics[i]),
                std::bit_cast<std::uint32_t>(sent.statistics[i]));
    }
    ASSERT_EQ(got->fits.size(), sent.fits.size());
    for (std::size_t i = 0; i < sent.fits.size(); ++i) {
      EXPECT_EQ(got->fits[i].passes, sent.fits[i].passes);
      EXPECT_EQ(got->fits[i].cap_reached, sent.fits[i].cap_reached);
      EXPECT_EQ(got->fits[i].status, sent.fits[i].status);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->fits[i].constraint_error),
                std::bit_cast<std::uint64_t>(sent.fits[i].constraint_error));
    }
  }
}

TEST(ChunkBytes, BytesThatAreNoChunkAreRefused) {
  const std::string bytes = cluster::chunk_bytes(sample(false));
  EXPECT_FALSE(cluster::chunk_of(bytes.substr(0, bytes.size() - 1)).has_value());
  EXPECT_FALSE(cluster::chunk_of(bytes + "x").has_value());
  EXPECT_FALSE(cluster::chunk_of("").has_value());
  std::string negative = bytes;
  // The index is tied to the byte layout: a field added or resized before this count moves its
  // sign bit away from byte 15.
  negative[15] = '\x80';  // the count of statistics, made negative
  EXPECT_FALSE(cluster::chunk_of(negative).has_value());
  std::string no_status = bytes;
  // This relies on the fits coming last in the bytes, each ending with its status.
  no_status[no_status.size() - 1] = '\x7f';  // the last fit's status, beyond every status
  EXPECT_FALSE(cluster::chunk_of(no_status).has_value());
}

}  // namespace
