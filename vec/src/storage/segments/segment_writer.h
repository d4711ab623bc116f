// SegmentWriter: writes one sealed segment file. Records are collected by `add` and the file
// is produced by `finish`: header, a placeholder offset table, the records streamed through
// one 8 KiB buffer, then a single seek back to fill in the offsets.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "vec/src/storage/posix_file.h"
#include "vec/src/storage/segments/segment_error.h"

namespace quarn::vec {

class SegmentWriter {
 public:
  // Takes `file`, open for writing at position 0, for a segment of `dims` dimensions.
  SegmentWriter(storage::UniqueFd file, std::uint32_t dims);
  // Creates (or truncates) `path` with permission bits 0666 before the umask.
  [[nodiscard]] static std::expected<SegmentWriter, SegmentError> create(
      const std::filesystem::path& path, std::uint32_t dims);

  // Keeps one node record. `layers` are its neighbour lists for layers 0..L (level L =
  // layers.size() - 1); no layers means level 0 with one empty list, as the seal writes.
  // Fails with DimensionMismatch when vector.size() != dims, keeping nothing.
  [[nodiscard]] std::expected<void, SegmentError> add(
      std::uint64_t id, std::span<const float> vector,
      std::span<const std::vector<std::uint32_t>> layers = {});

  // Writes the whole file. Any write or seek error is Io; the file is then incomplete.
  // REQUIRES: called once.
  [[nodiscard]] std::expected<void, SegmentError> finish();

  // Syncs the written file to stable storage. REQUIRES: finish() succeeded.
  [[nodiscard]] std::expected<void, SegmentError> sync();

  [[nodiscard]] std::uint64_t node_count() const noexcept { return ids_.size(); }

 private:
  storage::UniqueFd file_;
  std::uint32_t dims_;
  std::vector<std::uint64_t> ids_;
  std::vector<float> vectors_;  // node i at [i*dims, (i+1)*dims)
  // Per node, its level followed by its blocks (count, neighbours...), all u32, flat.
  std::vector<std::uint32_t> graph_words_;
  std::vector<std::size_t> graph_start_;  // node i's first word in graph_words_
};

}  // namespace quarn::vec
