// SealedSegment: a sealed segment file opened through a read-only memory map, with its
// header validated. Node ids and vectors are read in place; nothing is copied to the heap.
// Shared (by shared_ptr) between the index's segment list and running searches; the map
// is released when the last holder drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "vec/src/storage/segments/segment_error.h"

namespace quarn::vec {

class SealedSegment {
 public:
  // Maps `path` read-only and validates it: Io for open/stat/map failures, then
  // Truncated (under 64 bytes), BadMagic, UnsupportedVersion, and Truncated when the
  // offset table (plus the first record's id and level) does not fit. Offsets are not
  // checked here; the accessors check them.
  [[nodiscard]] static std::expected<SealedSegment, SegmentError> open(
      const std::filesystem::path& path);
  // Validates an already mapped byte range the same way, without taking ownership.
  // REQUIRES: `bytes` outlives the segment and is 8-byte aligned.
  [[nodiscard]] static std::expected<SealedSegment, SegmentError> view(
      std::span<const std::byte> bytes);

  ~SealedSegment();
  SealedSegment(SealedSegment&& other) noexcept;
  SealedSegment& operator=(SealedSegment&& other) noexcept;
  SealedSegment(const SealedSegment&) = delete;
  SealedSegment& operator=(const SealedSegment&) = delete;

  // Id of node i, or nothing when i >= node_count or its record starts past the end.
  [[nodiscard]] std::optional<std::uint64_t> node_id(std::uint64_t i) const noexcept;
  // The dims() floats of node i, viewed in the map. Truncated when i >= node_count or the
  // record does not fit in the file (an offset past the end included); DimensionMismatch
  // for a segment with the extra flag set, which never yields raw vectors.
  [[nodiscard]] std::expected<std::span<const float>, SegmentError> node_vector(
      std::uint64_t i) const noexcept;

  [[nodiscard]] std::uint64_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::uint32_t node_count() const noexcept { return node_count_; }
  [[nodiscard]] std::uint32_t dims() const noexcept { return dims_; }
  [[nodiscard]] std::uint32_t m() const noexcept { return m_; }
  [[nodiscard]] std::uint32_t m0() const noexcept { return m0_; }
  [[nodiscard]] std::uint32_t extra_blocks() const noexcept { return extra_blocks_; }
  [[nodiscard]] std::uint8_t extra_flag() const noexcept { return extra_flag_; }
  [[nodiscard]] std::uint64_t node_area_start() const noexcept { return node_area_start_; }

 private:
  SealedSegment() = default;
  [[nodiscard]] static std::expected<SealedSegment, SegmentError> validate(
      std::span<const std::byte> bytes, void* mapping);
  [[nodiscard]] std::uint64_t offset_of(std::uint64_t i) const noexcept;
  void unmap() noexcept;

  void* mapping_ = nullptr;  // owned map, or null for a borrowed view
  std::span<const std::byte> bytes_;
  std::uint64_t node_area_start_ = 0;
  std::uint32_t node_count_ = 0;
  std::uint32_t dims_ = 0;
  std::uint32_t m_ = 0;
  std::uint32_t m0_ = 0;
  std::uint32_t extra_blocks_ = 0;
  std::uint8_t extra_flag_ = 0;
};

}  // namespace quarn::vec
