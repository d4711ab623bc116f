// SegmentWriter: see segment_writer.h; the layout is drawn in segment_format.h.
#include "vec/src/storage/segments/segment_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstring>

#include "vec/src/storage/segments/segment_format.h"

namespace quarn::vec {
namespace {

// Integers are copied out of memory byte for byte. That produces the file's little-endian layout
// only on a little-endian host, so the build refuses any other host.
static_assert(std::endian::native == std::endian::little,
              "segment files are little-endian and written from native integers");

namespace fmt = segment_format;

// Output through a fixed 8 KiB buffer that tracks the file position it has reached, so the
// offset of each record is known without asking the kernel.
class BufferedOut {
 public:
  explicit BufferedOut(int fd) : fd_(fd) {}

  // Copies in chunks that fit the free space and writes out the full buffer before taking more.
  // With 8000 bytes used, a 500-byte put copies 192, flushes 8192, then copies 308. position_
  // counts bytes accepted, not bytes on file.
  std::expected<void, int> put(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      if (used_ == buf_.size()) {
        if (auto r = flush(); !r) return r;
      }
      std::size_t n = std::min(size, buf_.size() - used_);
      std::memcpy(buf_.data() + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
      position_ += n;
    }
    return {};
  }
  template <class T>
  std::expected<void, int> put_value(T value) {
    return put(&value, sizeof value);
  }
  std::expected<void, int> flush() {
    if (used_ == 0) return {};
    auto r = storage::write_all(fd_, buf_.data(), used_);
    used_ = 0;
    return r;
  }
  // Flushes, then moves the file position (one lseek).
  std::expected<void, int> seek(std::uint64_t to) {
    // Flushing first matters: the buffered bytes belong at the old position and would otherwise be
    // written after the seek.
    if (auto r = flush(); !r) return r;
    if (::lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0) return std::unexpected(errno);
    position_ = to;
    return {};
  }
  [[nodiscard]] std::uint64_t position() const { return position_; }

 private:
  int fd_;
  std::array<unsigned char, fmt::kWriteBuffer> buf_{};
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;
};

#define QUARN_TRY_IO(expr)                                                  \
  do {                                                                      \
    if (auto quarn_r_ = (expr); !quarn_r_)                                  \
      return std::unexpected(SegmentError::io_errno(quarn_r_.error()));     \
  } while (false)

}  // namespace

SegmentWriter::SegmentWriter(storage::UniqueFd file, std::uint32_t dims)
    : file_(std::move(file)), dims_(dims) {}

std::expected<SegmentWriter, SegmentError> SegmentWriter::create(const std::filesystem::path& path,
                                                                 std::uint32_t dims) {
  auto fd = storage::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(SegmentError::io_errno(fd.error()));
  return SegmentWriter(std::move(*fd), dims);
}

std::expected<void, SegmentError> SegmentWriter::add(
    std::uint64_t id, std::span<const float> vector,
    std::span<const std::vector<std::uint32_t>> layers) {
  // Checked before anything is pushed, so a rejected call leaves all four vectors unchanged and
  // keeps node indices in step.
  if (vector.size() != dims_) return std::unexpected(SegmentError::dimension_mismatch());
  ids_.push_back(id);
  vectors_.insert(vectors_.end(), vector.begin(), vector.end());
  // graph_start_ marks where this node's words begin. finish takes a node's end from the next
  // node's start, or from the end of graph_words_ for the last node.
  graph_start_.push_back(graph_words_.size());
  if (layers.empty()) {
    graph_words_.push_back(0);  // level 0
    graph_words_.push_back(0);  // one empty neighbour list
    return {};
  }
  // The level is one less than the number of lists, followed by each list as its count and then
  // its ids. Lists {5,9}, {}, {1} give the words 2, 2,5,9, 0, 1,1.
  graph_words_.push_back(static_cast<std::uint32_t>(layers.size() - 1));
  for (const auto& list : layers) {
    graph_words_.push_back(static_cast<std::uint32_t>(list.size()));
    graph_words_.insert(graph_words_.end(), list.begin(), list.end());
  }
  return {};
}

std::expected<void, SegmentError> SegmentWriter::finish() {
  const std::size_t count = ids_.size();
  // Zero-initialised, so every byte not set below, including the 31 reserved ones, goes to the
  // file as zero.
  std::array<unsigned char, fmt::kHeaderSize> header{};
  std::memcpy(header.data(), fmt::kMagic.data(), fmt::kMagic.size());
  auto put_u32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(header.data() + at, &v, 4); };
  put_u32(fmt::kVersionAt, fmt::kVersion);
  put_u32(fmt::kNodeCountAt, static_cast<std::uint32_t>(count));
  put_u32(fmt::kDimsAt, dims_);
  put_u32(fmt::kMAt, fmt::kM);
  put_u32(fmt::kM0At, fmt::kM0);
  put_u32(fmt::kExtraBlocksAt, 0);
  header[fmt::kExtraFlagAt] = 0;

  BufferedOut out(file_.get());
  QUARN_TRY_IO(out.put(header.data(), header.size()));
  // The offset table is first filled with count zeros, because offsets are known only once the
  // records are placed. Its start is kept for the seek back.
  const std::uint64_t table_at = out.position();
  const std::uint64_t zero = 0;
  for (std::size_t i = 0; i < count; ++i) QUARN_TRY_IO(out.put_value(zero));
  const std::uint64_t area_at = out.position();

  std::vector<std::uint64_t> offsets(count);
  const std::size_t vector_bytes = static_cast<std::size_t>(dims_) * sizeof(float);
  for (std::size_t i = 0; i < count; ++i) {
    // Offsets count from the node area start, not the file start. With dims 4 and no layers given,
    // each record is 8+4+4+16 = 32 bytes, so node 2 is at 64.
    offsets[i] = out.position() - area_at;
    QUARN_TRY_IO(out.put_value(ids_[i]));
    const std::size_t words_end = i + 1 < count ? graph_start_[i + 1] : graph_words_.size();
    QUARN_TRY_IO(out.put(graph_words_.data() + graph_start_[i],
                         (words_end - graph_start_[i]) * sizeof(std::uint32_t)));
    QUARN_TRY_IO(out.put(vectors_.data() + i * dims_, vector_bytes));
  }
  const std::uint64_t end_at = out.position();
  // This seek flushes the records in place before moving back. The seek to end_at then flushes the
  // table over the zeros written earlier.
  QUARN_TRY_IO(out.seek(table_at));
  QUARN_TRY_IO(out.put(offsets.data(), offsets.size() * sizeof(std::uint64_t)));
  QUARN_TRY_IO(out.seek(end_at));
  QUARN_TRY_IO(out.flush());
  return {};
}

std::expected<void, SegmentError> SegmentWriter::sync() {
  QUARN_TRY_IO(storage::sync_fd(file_.get()));
  return {};
}

}  // namespace quarn::vec
