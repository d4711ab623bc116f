// Thin helpers over POSIX file descriptors shared by the log, segment and manifest code:
// an owning descriptor, full writes and reads that retry after interrupts and short counts,
// and the operating system's text for an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quarn::vec::storage {

// Owns one open file descriptor and closes it on destruction. -1 means none.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (errors ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The operating system's message for `err` (strerror), e.g. "No such file or directory".
[[nodiscard]] std::string errno_text(int err);

// Opens `path` with `flags` (and `mode` when creating). On failure returns errno.
[[nodiscard]] std::expected<UniqueFd, int> open_file(const std::filesystem::path& path, int flags,
                                                     unsigned mode = 0666) noexcept;

// Writes all `size` bytes at the descriptor's position. On failure returns errno; an
// unknown amount may have been written.
[[nodiscard]] std::expected<void, int> write_all(int fd, const void* data,
                                                 std::size_t size) noexcept;

// Reads up to `size` bytes, stopping early only at end of file. Returns the count read.
[[nodiscard]] std::expected<std::size_t, int> read_full(int fd, void* data,
                                                        std::size_t size) noexcept;

// fsync of the descriptor, retried on EINTR.
[[nodiscard]] std::expected<void, int> sync_fd(int fd) noexcept;

// Makes renames and creations inside `directory` durable by syncing the directory itself.
[[nodiscard]] std::expected<void, int> sync_directory(const std::filesystem::path& directory) noexcept;

}  // namespace quarn::vec::storage
