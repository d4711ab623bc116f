// WalReader: record parsing with the exact outcomes replay depends on.
#include "vec/src/storage/wal/wal_reader.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "vec/src/storage/wal/wal_format.h"
#include "vec/src/util/log.h"

namespace quarn::vec {

WalReader::WalReader(int fd, std::uint64_t size, std::uint64_t dims)
    : fd_(fd), size_(size), dims_(dims), buf_(wal_format::kBufferSize) {}

// Copies from the buffer, refilling it with one read of up to 8 KiB whenever it is used up. Reads
// interrupted by a signal are retried, and end of file before n bytes is an Io error.
std::expected<void, WalError> WalReader::read_exact(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (buf_pos_ == buf_len_) {
      ssize_t got;
      do {
        got = ::read(fd_, buf_.data(), buf_.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(WalError::io(storage::errno_text(errno)));
      if (got == 0) return std::unexpected(WalError::io("unexpected end of file"));
      buf_pos_ = 0;
      buf_len_ = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(p, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    p += take;
    n -= take;
  }
  return {};
}

// offset_ advances only after a whole record is read. Every error therefore reports the offset of
// the failing record's tag.
std::expected<std::optional<WalReader::Record>, WalError> WalReader::next() {
  if (offset_ >= size_) return std::nullopt;
  const std::uint64_t at = offset_;
  std::uint8_t tag;
  // A failed tag read is reported and logged as Corrupt. The id, count and vector reads below pass
  // their Io errors through unlogged.
  if (!read_exact(&tag, 1)) {
    log::warn(log::kWal, "WAL replay: truncated at offset " + std::to_string(at) + ", stopping");
    return std::unexpected(WalError::corrupt(at));
  }
  if (tag != wal_format::kInsertTag) {
    log::warn(log::kWal, "WAL replay: unknown tag " + std::to_string(tag) + " at offset " +
                             std::to_string(at) + ", stopping");
    return std::unexpected(WalError::corrupt(at));
  }
  std::uint64_t id;
  std::uint32_t n;
  if (auto r = read_exact(&id, sizeof id); !r) return std::unexpected(r.error());
  if (auto r = read_exact(&n, sizeof n); !r) return std::unexpected(r.error());
  // Checked before reading the floats: a record of another length cannot go into a shard
  // of this dimension, and a damaged count must not drive a huge allocation.
  if (n != dims_) {
    log::warn(log::kWal, "WAL replay: record of " + std::to_string(n) + " values at offset " +
                             std::to_string(at) + " does not match dimension " +
                             std::to_string(dims_) + ", stopping");
    return std::unexpected(WalError::corrupt(at));
  }
  vector_.resize(n);
  if (auto r = read_exact(vector_.data(), 4ull * n); !r) return std::unexpected(r.error());
  // The next record starts right after this one. With dims 3, a record at offset 0 takes 13 + 12 =
  // 25 bytes, so the next one is at 25.
  offset_ = at + wal_format::record_size(n);
  // The record points at the reader's own vector_, which the next call resizes and overwrites.
  return Record{at, id, &vector_};
}

}  // namespace quarn::vec
