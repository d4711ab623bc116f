// Replay of the write-ahead log; see wal_replay.h.
#include "vec/src/storage/wal/wal_replay.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "vec/src/storage/posix_file.h"
#include "vec/src/storage/wal/wal_reader.h"

namespace quarn::vec {

std::expected<void, WalError> replay_wal(const std::filesystem::path& path, std::uint64_t dims,
                                         const WalReplayFn& apply) {
  auto fd = storage::open_file(path, O_RDONLY);
  if (!fd) {
    // No log file means nothing was logged, which is not an error.
    if (fd.error() == ENOENT) return {};
    return std::unexpected(WalError::io(storage::errno_text(fd.error())));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(WalError::io(storage::errno_text(errno)));
  // The size is taken once here, so bytes appended to the file afterwards are not read.
  WalReader reader(fd->get(), static_cast<std::uint64_t>(st.st_size), dims);
  for (;;) {
    auto record = reader.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) return {};
    // The span views the reader's buffer, which the next next() call overwrites. apply must
    // therefore copy anything it keeps before returning.
    apply((*record)->id, *(*record)->vector);
  }
}

}  // namespace quarn::vec
