// wyrand and the level draw built on it.
#include "vec/src/hnsw/level_generator.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "vec/src/util/siphash.h"

namespace quarn::vec {

// Initialized once per thread, on that thread's first call; the seed XORs the clock count with the
// thread-id hash rotated by 32 bits, then passes it through siphash13_u64.
LevelGenerator& LevelGenerator::for_this_thread() noexcept {
  thread_local LevelGenerator generator([] {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return siphash13_u64(static_cast<std::uint64_t>(now) ^ std::rotl(thread, 32));
  }());
  return generator;
}

std::uint64_t LevelGenerator::next() noexcept {
  state_ += 0x2D358DCCAA6C78A5ULL;
  const unsigned __int128 t =
      static_cast<unsigned __int128>(state_) * (state_ ^ 0x8BB84B93962EACC9ULL);
  return static_cast<std::uint64_t>(t) ^ static_cast<std::uint64_t>(t >> 64);
}

float LevelGenerator::next_unit() noexcept {
  for (;;) {
    // 63 random bits scaled by 2^-63; rounding to float can reach 1, which is drawn again.
    const float u = static_cast<float>(next() >> 1) * 0x1p-63f;
    if (u < 1.0f) return u;
  }
}

std::uint64_t LevelGenerator::draw_level(float multiplier) noexcept {
  // Example: with multiplier 0.3607 (about 1/ln 16) and U = 0.01, -ln U is 4.605, times 0.3607
  // gives 1.66, which floors to level 1.
  const float level = std::floor(-std::log(next_unit()) * multiplier);
  // The negated test also sends NaN to kMaxLevel, such as infinity times a zero multiplier.
  if (!(level < static_cast<float>(kMaxLevel))) return kMaxLevel;  // also U = 0 (infinity)
  if (level <= 0.0f) return 0;
  return static_cast<std::uint64_t>(level);
}

}  // namespace quarn::vec
