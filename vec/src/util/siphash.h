// SipHash-1-3: a keyed 64-bit hash with one compression round per 8-byte block and three
// finalisation rounds. The engine uses it with an all-zero key to spread vector ids over its
// shards, and the memory store uses it for content hashes, so the output must never change.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::vec {

// Hashes `bytes` under the 128-bit key (k0, k1). Pure function of its inputs.
[[nodiscard]] std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0,
                                      std::uint64_t k1 = 0) noexcept;

// SipHash-2-4, the classic variant. It shares the core above and is kept so that the core can
// be checked against the published test vectors.
[[nodiscard]] std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                                      std::uint64_t k1) noexcept;

// Hashes the 8 little-endian bytes of `value` under an all-zero key.
[[nodiscard]] std::uint64_t siphash13_u64(std::uint64_t value) noexcept;

}  // namespace quarn::vec
