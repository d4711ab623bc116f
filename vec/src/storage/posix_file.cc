// POSIX descriptor helpers; see posix_file.h.
#include "vec/src/storage/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarn::vec::storage {

void UniqueFd::reset(int fd) noexcept {
  // The held descriptor is closed before the new one is stored, so taking a new descriptor does
  // not leak the previous one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in `buf`.
  const char* msg = ::strerror_r(err, buf, sizeof buf);
  // A null message falls back to "error " plus the number, e.g. "error 5".
  return msg != nullptr ? std::string(msg) : std::string("error ") + std::to_string(err);
}

std::expected<UniqueFd, int> open_file(const std::filesystem::path& path, int flags,
                                       unsigned mode) noexcept {
  int fd;
  do {
    // O_CLOEXEC is always added, so the descriptor is not inherited across exec; an open
    // interrupted by a signal is retried.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<void, int> write_all(int fd, const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write advances the pointer by the count written, and the loop writes the rest.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, int> read_full(int fd, void* data, std::size_t size) noexcept {
  auto* p = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A zero-byte read means end of file, so the returned count is short only there; callers
    // detect end of file by a result below `size`.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, int> sync_fd(int fd) noexcept {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> sync_directory(const std::filesystem::path& directory) noexcept {
  // An empty path means the current directory. It is opened read-only, and its descriptor closes
  // when `fd` leaves scope after the sync.
  auto fd = open_file(directory.empty() ? std::filesystem::path(".") : directory,
                      O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return sync_fd(fd->get());
}

}  // namespace quarn::vec::storage
