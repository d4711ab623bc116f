// WalWriter: the append handle of the write-ahead log. The index keeps one behind a mutex
// and calls it in groups: append one record per vector, then sync once. A group either
// reaches the file whole or not at all: when a write or sync fails, the unsynced tail is cut
// off again, so a failed insert never leaves half a record for later records to follow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/storage/posix_file.h"

namespace quarn::vec {

class WalWriter {
 public:
  // Opens (creating, 0666 before the umask) `path` for reading and appending.
  [[nodiscard]] static std::expected<WalWriter, WalError> open(std::filesystem::path path);

  WalWriter(WalWriter&&) noexcept = default;
  WalWriter& operator=(WalWriter&&) noexcept = default;

  // Buffers one insert record, writing the buffer out whenever it fills. On error the
  // unsynced records are discarded (see above) and Io is returned.
  [[nodiscard]] std::expected<void, WalError> append(std::uint64_t id,
                                                     std::span<const float> vector);
  // Writes out the buffer and syncs data and metadata to stable storage. On error the
  // unsynced records are discarded and Io is returned.
  [[nodiscard]] std::expected<void, WalError> sync();

  // Empties the log: reopens the path with truncation and continues on the new descriptor;
  // not synced. On error the old descriptor stays in use.
  // REQUIRES: no group in progress (everything appended has been synced).
  [[nodiscard]] std::expected<void, WalError> reset();

  // Drops from the log every record for which `drop(id, vector)` is true, keeping the others
  // in order. With nothing kept this is reset(); otherwise the kept records are written to
  // a temporary file beside the log, synced and renamed over it, so a crash at any moment
  // leaves either the old log or the new one. On error the log is unchanged.
  // REQUIRES: no group in progress; every record has `dims` values.
  [[nodiscard]] std::expected<void, WalError> drop_records(
      std::uint64_t dims,
      const std::function<bool(std::uint64_t id, std::span<const float> vector)>& drop);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Bytes of the log that are on file and synced.
  [[nodiscard]] std::uint64_t synced_size() const noexcept { return synced_size_; }

 private:
  WalWriter(storage::UniqueFd fd, std::filesystem::path path, std::uint64_t size);
  [[nodiscard]] std::expected<void, WalError> write_out();
  // Discards the buffer and cuts the file back to synced_size_, returning `error`.
  [[nodiscard]] WalError roll_back(WalError error);
  // Cuts the file back if a failure left unsynced bytes behind; fails if it cannot.
  [[nodiscard]] std::expected<void, WalError> repair();

  storage::UniqueFd fd_;
  std::filesystem::path path_;
  std::vector<unsigned char> buf_;  // capacity fixed at 8 KiB
  std::uint64_t synced_size_ = 0;
  bool damaged_ = false;  // bytes past synced_size_ may be on file
};

}  // namespace quarn::vec
