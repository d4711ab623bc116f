// SealedSegment: validation on open and the two node accessors. Every read of a field
// checks its bounds against the mapped size first, so a damaged file yields an error for the
// node concerned and never a read outside the map.
#include "vec/src/storage/segments/sealed_segment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "vec/src/storage/posix_file.h"
#include "vec/src/storage/segments/segment_format.h"

namespace quarn::vec {
namespace {

namespace fmt = segment_format;

template <class T>
T load(std::span<const std::byte> bytes, std::uint64_t at) noexcept {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

}  // namespace

std::expected<SealedSegment, SegmentError> SealedSegment::open(const std::filesystem::path& path) {
  auto fd = storage::open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(SegmentError::io_errno(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(SegmentError::io_errno(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // An empty file cannot be mapped; it is simply too small to be a segment.
  if (size < fmt::kHeaderSize) return std::unexpected(SegmentError::truncated());
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd->get(), 0);
  if (map == MAP_FAILED) return std::unexpected(SegmentError::io_errno(errno));
  return validate({static_cast<const std::byte*>(map), size}, map);
}

std::expected<SealedSegment, SegmentError> SealedSegment::view(std::span<const std::byte> bytes) {
  return validate(bytes, nullptr);
}

std::expected<SealedSegment, SegmentError> SealedSegment::validate(std::span<const std::byte> bytes,
                                                                   void* mapping) {
  SealedSegment seg;
  seg.mapping_ = mapping;  // owned from here on, released by seg on any failure
  seg.bytes_ = bytes;
  if (bytes.size() < fmt::kHeaderSize) return std::unexpected(SegmentError::truncated());
  if (std::memcmp(bytes.data(), fmt::kMagic.data(), fmt::kMagic.size()) != 0)
    return std::unexpected(SegmentError::bad_magic());
  const auto version = load<std::uint32_t>(bytes, fmt::kVersionAt);
  if (version != fmt::kVersion) return std::unexpected(SegmentError::unsupported_version(version));
  seg.node_count_ = load<std::uint32_t>(bytes, fmt::kNodeCountAt);
  seg.dims_ = load<std::uint32_t>(bytes, fmt::kDimsAt);
  seg.m_ = load<std::uint32_t>(bytes, fmt::kMAt);
  seg.m0_ = load<std::uint32_t>(bytes, fmt::kM0At);
  seg.extra_blocks_ = load<std::uint32_t>(bytes, fmt::kExtraBlocksAt);
  seg.extra_flag_ = load<std::uint8_t>(bytes, fmt::kExtraFlagAt);
  // All terms are below 2^45, so the sum cannot overflow 64 bits.
  seg.node_area_start_ = fmt::kOffsetTableStart + 8ull * seg.node_count_ +
                         (seg.extra_flag_ != 0 ? fmt::kExtraBlockSize * seg.extra_blocks_ : 0);
  const std::uint64_t needed =
      seg.node_area_start_ + (seg.node_count_ > 0 ? fmt::kRecordPrefix : 0);
  if (bytes.size() < needed) return std::unexpected(SegmentError::truncated());
  return seg;
}

SealedSegment::~SealedSegment() { unmap(); }

SealedSegment::SealedSegment(SealedSegment&& other) noexcept { *this = std::move(other); }

SealedSegment& SealedSegment::operator=(SealedSegment&& other) noexcept {
  if (this == &other) return *this;
  unmap();
  mapping_ = std::exchange(other.mapping_, nullptr);
  bytes_ = std::exchange(other.bytes_, {});
  node_area_start_ = other.node_area_start_;
  node_count_ = other.node_count_;
  dims_ = other.dims_;
  m_ = other.m_;
  m0_ = other.m0_;
  extra_blocks_ = other.extra_blocks_;
  extra_flag_ = other.extra_flag_;
  return *this;
}

void SealedSegment::unmap() noexcept {
  if (mapping_ != nullptr) ::munmap(mapping_, bytes_.size());
  mapping_ = nullptr;
}

std::uint64_t SealedSegment::offset_of(std::uint64_t i) const noexcept {
  return load<std::uint64_t>(bytes_, fmt::kOffsetTableStart + 8 * i);
}

std::optional<std::uint64_t> SealedSegment::node_id(std::uint64_t i) const noexcept {
  if (i >= node_count_) return std::nullopt;
  const std::uint64_t off = offset_of(i);
  const std::uint64_t size = bytes_.size();
  // start + 8 > size, written so that a huge offset cannot wrap around.
  if (off > size - node_area_start_ || size - node_area_start_ - off < 8) return std::nullopt;
  return load<std::uint64_t>(bytes_, node_area_start_ + off);
}

std::expected<std::span<const float>, SegmentError> SealedSegment::node_vector(
    std::uint64_t i) const noexcept {
  if (i >= node_count_) return std::unexpected(SegmentError::truncated());
  const std::uint64_t off = offset_of(i);
  const std::uint64_t size = bytes_.size();
  if (off > size - node_area_start_) return std::unexpected(SegmentError::truncated());
  const std::uint64_t start = node_area_start_ + off;
  const std::uint64_t rest = size - start;
  if (rest < fmt::kRecordPrefix) return std::unexpected(SegmentError::truncated());
  const auto level = load<std::uint32_t>(bytes_, start + 8);
  std::uint64_t p = fmt::kRecordPrefix;
  for (std::uint64_t layer = 0; layer <= level; ++layer) {
    if (p + 4 > rest) return std::unexpected(SegmentError::truncated());
    const auto n = load<std::uint32_t>(bytes_, start + p);
    p += 4 + 4ull * n;
  }
  if (extra_flag_ != 0) return std::unexpected(SegmentError::dimension_mismatch());
  const std::uint64_t vector_bytes = 4ull * dims_;
  if (p > rest || vector_bytes > rest - p) return std::unexpected(SegmentError::truncated());
  // Records written by the seal are always 4-byte aligned; a misaligned vector can only come
  // from a damaged offset, and is reported like any other unreadable record.
  const std::byte* at = bytes_.data() + start + p;
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(float) != 0)
    return std::unexpected(SegmentError::truncated());
  const auto* data = reinterpret_cast<const float*>(at);
  return std::span<const float>(data, dims_);
}

}  // namespace quarn::vec
