// SipHash: the shared core against the published SipHash-2-4 vectors, and the 1-3 variant
// through the shard mapping that every stored vector depends on.
#include "vec/src/util/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn::vec {
namespace {

TEST(SipHash, ClassicVariantMatchesPublishedVectors) {
  // Key 00 01 .. 0f; messages 00 01 .. (n-1).
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  const struct {
    std::size_t length;
    std::uint64_t expected;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash24(message, k0, k1), c.expected) << "length " << c.length;
  }
}

TEST(SipHash, IdsOneToEightLandInTheirFixedShards) {
  const std::uint64_t expected_shard[] = {1, 6, 2, 1, 4, 0, 3, 2};
  for (std::uint64_t id = 1; id <= 8; ++id) {
    EXPECT_EQ(siphash13_u64(id) & 7, expected_shard[id - 1]) << "id " << id;
    const std::uint8_t le[8] = {static_cast<std::uint8_t>(id), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(siphash13(le), siphash13_u64(id)) << "id " << id;
  }
}

}  // namespace
}  // namespace quarn::vec
