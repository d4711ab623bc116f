// Byte layout of a sealed segment file ("seg-<nanoseconds>.quarn"). All integers are
// little-endian. A segment is written once by a seal and only ever read through a
// read-only memory map afterwards.
//
//   offset 0                                                         64
//   +--------+-------+------------+------+----+-----+-------------+------+----------+
//   | magic  |version| node_count | dims | m  | m0  |extra_blocks |extra | reserved |
//   |"QUARNSEG"| u32 |    u32     | u32  |u32 | u32 |    u32      |flag u8| 31 zero |
//   +--------+-------+------------+------+----+-----+-------------+------+----------+
//   | offset table: node_count x u64, node i's record offset from the node area start |
//   +-------------------------------------------------------------------------------+
//   | extra area: 1024 x extra_blocks bytes, present only when extra flag != 0        |
//   +-------------------------------------------------------------------------------+
//   | node area: records back to back, in node order                                  |
//   +-------------------------------------------------------------------------------+
//
// Node record:
//   id u64 | level L u32 | L+1 blocks of (count n u32, n x u32 neighbour) | dims x f32
//
// The seal writes every node at level 0 with one empty block, so a record is
// 16 + 4*dims bytes and node i sits at i*(16 + 4*dims). Every field is a multiple of
// 4 bytes and the node area starts on a multiple of 8, so vectors are 4-byte aligned in a
// page-aligned map and can be viewed in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn::vec::segment_format {

inline constexpr std::string_view kMagic = "QUARNSEG";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kOffsetTableStart = kHeaderSize;
inline constexpr std::size_t kExtraBlockSize = 1024;

// Header field offsets.
inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kNodeCountAt = 12;
inline constexpr std::size_t kDimsAt = 16;
inline constexpr std::size_t kMAt = 20;
inline constexpr std::size_t kM0At = 24;
inline constexpr std::size_t kExtraBlocksAt = 28;
inline constexpr std::size_t kExtraFlagAt = 32;

// Graph limits recorded in every header.
inline constexpr std::uint32_t kM = 16;
inline constexpr std::uint32_t kM0 = 32;

// Id (8) + level (4): the least a node record can hold before its first block.
inline constexpr std::size_t kRecordPrefix = 12;

// Size of the write buffer used when sealing.
inline constexpr std::size_t kWriteBuffer = 8192;

// File name pieces: "seg-" + decimal nanoseconds + ".quarn".
inline constexpr std::string_view kFilePrefix = "seg-";
inline constexpr std::string_view kExtension = "quarn";

}  // namespace quarn::vec::segment_format
