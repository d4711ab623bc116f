// The store's small primitives: content hashes, version-4 memory ids and the clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/content_hash.h"
#include "ltm/src/lib/memory_id.h"
#include "vec/src/util/siphash.h"

namespace quarn::ltm {
namespace {

// Writes v as eight bytes, least significant first: 0x0102 gives {0x02, 0x01, 0, 0, 0, 0, 0, 0}.
// This is the byte order content_hash is expected to give for the 64-bit SipHash-1-3 value.
std::vector<std::uint8_t> little_endian(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

TEST(ContentHashTest, HashesTheBytesFollowedByOneFFByteLeastSignificantFirst) {
  struct Case {
    std::string content;
    std::vector<std::uint8_t> input;
  };
  // Each expected input is the content's UTF-8 bytes plus one trailing 0xFF. The empty string
  // hashes {0xFF} alone, and the third case shows that multibyte characters are hashed byte for
  // byte.
  const Case cases[] = {
      {"abc", {0x61, 0x62, 0x63, 0xFF}},
      {"", {0xFF}},
      {"\xC3\xA9t\xC3\xA9", {0xC3, 0xA9, 0x74, 0xC3, 0xA9, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_hash(c.content), little_endian(vec::siphash13(c.input))) << c.content;
  }
  // Hashing the same bytes without the 0xFF must give a different value, which shows the
  // terminator really is part of the input.
  EXPECT_NE(content_hash("abc"), little_endian(vec::siphash13(std::vector<std::uint8_t>{
                                     0x61, 0x62, 0x63})));
}

TEST(MemoryIdTest, SetsVersionAndVariantBitsAndKeepsTheRest) {
  std::array<std::uint8_t, 16> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    const char* expected;
  };
  // Only two digits may change. The 13th hex digit is forced to 4, and byte 8 keeps its low six
  // bits under a 10 prefix. So 0x00 becomes 8, 0xFF becomes b, and counting's 0x06 and 0x08 become
  // 46 and 88.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {ones, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {counting, "00010203-0405-4607-8809-0a0b0c0d0e0f"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_memory_id(c.bytes), c.expected);

  // Accepts only lowercase hex in 8-4-4-4-12 groups, with version 4 and a variant digit of 8, 9, a
  // or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_memory_id();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    // set::insert returns false in .second for a value already present, so any repeat among the
    // 1000 ids fails.
    EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
  }
}

TEST(ClockTest, NowIsWallClockMilliseconds) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // Bracketing now_ms between two system_clock readings checks its epoch and unit without needing
  // an exact value.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace quarn::ltm
