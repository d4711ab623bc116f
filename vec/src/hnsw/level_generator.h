// Random levels for new graph nodes. Each thread owns a wyrand generator, seeded on first use
// from the clock and the thread's identity, so graph shapes differ between runs while no lock
// is ever taken for a draw.
#pragma once

#include <cstdint>

namespace quarn::vec {

class LevelGenerator {
 public:
  // Highest level ever drawn. A uniform draw of exactly 0 would otherwise give an infinite
  // level; every other draw stays well below this.
  static constexpr std::uint64_t kMaxLevel = 32;

  explicit LevelGenerator(std::uint64_t seed) noexcept : state_(seed) {}

  // The calling thread's generator.
  [[nodiscard]] static LevelGenerator& for_this_thread() noexcept;

  // Next 64 random bits (wyrand).
  [[nodiscard]] std::uint64_t next() noexcept;
  // Uniform float in [0, 1).
  [[nodiscard]] float next_unit() noexcept;
  // floor(-ln(U) * multiplier) in single precision, capped at kMaxLevel. With multiplier
  // 1/ln(16), P(level >= L) = 16^-L.
  [[nodiscard]] std::uint64_t draw_level(float multiplier) noexcept;

  // Restarts the generator from `seed`, for reproducible graphs in tests.
  void reseed(std::uint64_t seed) noexcept { state_ = seed; }

 private:
  std::uint64_t state_;
};

}  // namespace quarn::vec
