// WalWriter: buffered appends, sync, reset, and the rewrite that drops sealed records.
#include "vec/src/storage/wal/wal_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "vec/src/storage/wal/wal_format.h"
#include "vec/src/storage/wal/wal_reader.h"

namespace quarn::vec {
namespace {

static_assert(std::endian::native == std::endian::little,
              "log records are little-endian and written from native integers");

// O_APPEND puts every write at the current end of file, including the end left behind by an
// ftruncate cut.
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT;

WalError io_error(int err) { return WalError::io(storage::errno_text(err)); }

}  // namespace

WalWriter::WalWriter(storage::UniqueFd fd, std::filesystem::path path, std::uint64_t size)
    : fd_(std::move(fd)), path_(std::move(path)), synced_size_(size) {
  buf_.reserve(wal_format::kBufferSize);
}

std::expected<WalWriter, WalError> WalWriter::open(std::filesystem::path path) {
  auto fd = storage::open_file(path, kAppendFlags);
  if (!fd) return std::unexpected(io_error(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(io_error(errno));
  return WalWriter(std::move(*fd), std::move(path), static_cast<std::uint64_t>(st.st_size));
}

std::expected<void, WalError> WalWriter::write_out() {
  if (buf_.empty()) return {};
  auto r = storage::write_all(fd_.get(), buf_.data(), buf_.size());
  buf_.clear();
  damaged_ = true;  // from here until the next sync, the file holds unsynced bytes
  if (!r) return std::unexpected(io_error(r.error()));
  return {};
}

WalError WalWriter::roll_back(WalError error) {
  // The failed group's buffered records are dropped along with any already on file, so the next
  // group starts from the synced state.
  buf_.clear();
  (void)repair();  // if this fails, the next append tries again before writing anything
  return error;
}

std::expected<void, WalError> WalWriter::repair() {
  if (!damaged_) return {};
  // Cuts the file back to synced_size_. If ftruncate fails, damaged_ stays set, so the next append
  // or drop_records tries again.
  if (::ftruncate(fd_.get(), static_cast<off_t>(synced_size_)) != 0)
    return std::unexpected(io_error(errno));
  damaged_ = false;
  return {};
}

std::expected<void, WalError> WalWriter::append(std::uint64_t id, std::span<const float> vector) {
  if (buf_.empty()) {
    // A group is starting: make sure no remains of an earlier failed group precede it.
    if (auto r = repair(); !r) return std::unexpected(r.error());
  }
  unsigned char header[wal_format::kRecordHeader];
  header[0] = wal_format::kInsertTag;
  // The count written is the span's own length. The reader accepts a record only when that count
  // equals the dimension it was given.
  const auto n = static_cast<std::uint32_t>(vector.size());
  std::memcpy(header + 1, &id, 8);
  std::memcpy(header + 9, &n, 4);
  // Fills buf_ in pieces, writing it out whenever it reaches 8 KiB, so it never grows past its
  // reserved capacity. One record may be split across two writes.
  auto put = [&](const void* data, std::size_t size) -> std::expected<void, WalError> {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      if (buf_.size() == wal_format::kBufferSize) {
        if (auto r = write_out(); !r) return r;
      }
      const std::size_t take = std::min(size, wal_format::kBufferSize - buf_.size());
      buf_.insert(buf_.end(), p, p + take);
      p += take;
      size -= take;
    }
    return {};
  };
  if (auto r = put(header, sizeof header); !r) return std::unexpected(roll_back(r.error()));
  if (auto r = put(vector.data(), vector.size_bytes()); !r)
    return std::unexpected(roll_back(r.error()));
  return {};
}

std::expected<void, WalError> WalWriter::sync() {
  // Any failure here rolls back to the last synced size. That undoes every record of the group,
  // including those already written out.
  if (auto r = write_out(); !r) return std::unexpected(roll_back(r.error()));
  if (auto r = storage::sync_fd(fd_.get()); !r) return std::unexpected(roll_back(io_error(r.error())));
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(roll_back(io_error(errno)));
  // The new synced size is read back from the file rather than summed, so it covers everything the
  // append-mode writes put there.
  synced_size_ = static_cast<std::uint64_t>(st.st_size);
  damaged_ = false;
  return {};
}

std::expected<void, WalError> WalWriter::reset() {
  // The new descriptor is opened before any state changes, so a failed open leaves the writer
  // exactly as it was.
  auto fd = storage::open_file(path_, kAppendFlags | O_TRUNC);
  if (!fd) return std::unexpected(io_error(fd.error()));
  buf_.clear();
  fd_ = std::move(*fd);
  synced_size_ = 0;
  damaged_ = false;
  return {};
}

std::expected<void, WalError> WalWriter::drop_records(
    std::uint64_t dims,
    const std::function<bool(std::uint64_t id, std::span<const float> vector)>& drop) {
  // Once any unsynced tail is cut off, the file holds exactly synced_size_ bytes, which is how
  // much the reader is told to read.
  if (auto r = repair(); !r) return r;
  auto in = storage::open_file(path_, O_RDONLY);
  if (!in) return std::unexpected(io_error(in.error()));
  // A separate read-only descriptor starts at position 0, as WalReader requires, whatever position
  // fd_ is at.
  WalReader reader(in->get(), synced_size_, dims);
  std::vector<unsigned char> kept;
  bool dropped_any = false;
  for (;;) {
    auto record = reader.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) break;
    const auto& vec = *(*record)->vector;
    if (drop((*record)->id, vec)) {
      dropped_any = true;
      continue;
    }
    const auto n = static_cast<std::uint32_t>(vec.size());
    // Kept records are rebuilt in the log format. A 3-value record adds 13 + 12 = 25 bytes at the
    // end of kept.
    const std::size_t at = kept.size();
    kept.resize(at + wal_format::record_size(n));
    kept[at] = wal_format::kInsertTag;
    std::memcpy(kept.data() + at + 1, &(*record)->id, 8);
    std::memcpy(kept.data() + at + 9, &n, 4);
    std::memcpy(kept.data() + at + 13, vec.data(), 4ull * n);
  }
  // If nothing is kept, the log is truncated instead of rewritten. If nothing is dropped, the file
  // is left alone, since a rewrite would reproduce it.
  if (kept.empty()) return reset();
  if (!dropped_any) return {};

  auto tmp_path = path_;
  tmp_path += ".rewrite.tmp";
  auto out = storage::open_file(tmp_path, kAppendFlags | O_TRUNC);
  if (!out) return std::unexpected(io_error(out.error()));
  // Every failure from here on removes the temporary file, so the log at path_ stays as it was.
  auto fail = [&](int err) {
    ::unlink(tmp_path.c_str());
    return std::unexpected(io_error(err));
  };
  if (auto r = storage::write_all(out->get(), kept.data(), kept.size()); !r) return fail(r.error());
  if (auto r = storage::sync_fd(out->get()); !r) return fail(r.error());
  if (::rename(tmp_path.c_str(), path_.c_str()) != 0) return fail(errno);
  // Later appends go to the renamed file; its name must survive a power loss with them.
  (void)storage::sync_directory(path_.parent_path());
  buf_.clear();
  // The temporary file's append-mode descriptor is kept; after the rename it refers to the file
  // named path_.
  fd_ = std::move(*out);
  synced_size_ = kept.size();
  damaged_ = false;
  return {};
}

}  // namespace quarn::vec
