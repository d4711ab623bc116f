// WalReader: reads log records in order through an 8 KiB buffer. Shared by replay at open
// and by the rewrite that drops sealed records from the log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/storage/posix_file.h"

namespace quarn::vec {

class WalReader {
 public:
  struct Record {
    std::uint64_t offset;  // byte offset of the record's tag
    std::uint64_t id;
    const std::vector<float>* vector;  // valid until the next call of next()
  };

  // Reads `size` bytes of `fd` from position 0 on (the descriptor's position is used, so it
  // must be at 0). `dims` is the only record length accepted.
  WalReader(int fd, std::uint64_t size, std::uint64_t dims);

  // The next record, or nullopt at `size`. Errors: Corrupt(offset) for an unreadable tag, a
  // tag other than 1, or a count other than dims (each logged as a warning); Io with
  // "unexpected end of file" (or the system's text) for a record cut short.
  [[nodiscard]] std::expected<std::optional<Record>, WalError> next();

 private:
  [[nodiscard]] std::expected<void, WalError> read_exact(void* out, std::size_t n);

  int fd_;
  std::uint64_t size_;
  std::uint64_t dims_;
  std::uint64_t offset_ = 0;  // offset of the next record
  std::vector<unsigned char> buf_;
  std::size_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;
  std::vector<float> vector_;
};

}  // namespace quarn::vec
