// Byte layout of the write-ahead log ("index.wal"): records back to back, no file header,
// no checksums, all integers little-endian.
//
//   +--------+-------------+-------------+----------------------+
//   | tag u8 |   id u64    |  count n u32 |   n x f32 vector     |
//   |   1    |             |              |                      |
//   +--------+-------------+-------------+----------------------+
//   0        1             9             13                13 + 4n
//
// Tag 1 (insert) is the only record kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::vec::wal_format {

inline constexpr std::uint8_t kInsertTag = 1;
inline constexpr std::size_t kRecordHeader = 13;  // tag + id + count
inline constexpr std::size_t kBufferSize = 8192;

[[nodiscard]] constexpr std::uint64_t record_size(std::uint64_t n) noexcept {
  return kRecordHeader + 4 * n;
}

}  // namespace quarn::vec::wal_format
