// SipHash over a byte span, with the round counts as template parameters: 1-3 for the
// engine and the store, 2-4 only to check the shared core against the published vectors.
// Blocks are read as little-endian 64-bit words whatever the host byte order.
#include "vec/src/util/siphash.h"

#include <bit>

namespace quarn::vec {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int kRounds>
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    for (int i = 0; i < kRounds; ++i) round();
    v0 ^= m;
  }
};

// Little-endian word from up to 8 bytes (missing high bytes are zero).
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{p[i]} << (8 * i);
  return w;
}

template <int kCompressionRounds, int kFinalRounds>
std::uint64_t siphash(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                      std::uint64_t k1) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t n = bytes.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    s.template compress<kCompressionRounds>(load_le(bytes.data() + i, 8));
  }
  // The last block carries the low byte of the length in its top byte.
  const std::uint64_t tail = load_le(bytes.data() + whole, n - whole);
  s.template compress<kCompressionRounds>(tail | (std::uint64_t{n & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < kFinalRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                        std::uint64_t k1) noexcept {
  return siphash<1, 3>(bytes, k0, k1);
}

std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                        std::uint64_t k1) noexcept {
  return siphash<2, 4>(bytes, k0, k1);
}

std::uint64_t siphash13_u64(std::uint64_t value) noexcept {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return siphash13(bytes);
}

}  // namespace quarn::vec
