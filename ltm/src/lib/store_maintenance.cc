// MemoryStore maintenance: the health report, backup into another directory, and the purge of
// deleted and expired rows. (rebuild_index sits with the write path, which recovery shares.)
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/src/lib/store_files.h"

namespace quarn::ltm {

namespace {

// Size of the file at `path` as the file system reports it; 0 when that fails.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

bool name_exists(const std::filesystem::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes `path` when something of that name exists.
Result<void> remove_if_present(const std::filesystem::path& path) {
  if (!name_exists(path)) return {};
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) {
    return std::unexpected(
        MemoryError::io_error("Failed to clear target db file: " + ec.message()));
  }
  return {};
}

// Whether `a` and `b` name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

Result<StoreHealth> MemoryStore::health() {
  auto counts = repository_->store_counts();
  if (!counts) return std::unexpected(std::move(counts.error()));
  StoreHealth health;
  health.total_active_records = counts->total_active_records;
  health.total_tombstoned_records = counts->total_tombstoned_records;
  health.pending_operations_count = counts->pending_operations_count;
  health.db_size_bytes = file_size_or_zero(config_.path / kDatabaseFile);
  health.wal_size_bytes = file_size_or_zero(config_.path / (std::string(kDatabaseFile) + "-wal"));
  health.is_healthy = index_->is_healthy();
  health.index_rebuild_required = !health.is_healthy;
  return health;
}

Result<void> MemoryStore::backup(const std::filesystem::path& target) {
  const std::filesystem::path file = target / kDatabaseFile;
  // A path the copy cannot be written to is refused before any directory is made for it.
  if (auto r = MemoryRepository::check_backup_target(file); !r) return r;
  if (auto made = ensure_directory(target); !made) {
    return std::unexpected(
        MemoryError::io_error("Failed to create backup target directory: " + made.error()));
  }
  // Clearing the store's own database would unlink it under the live connection, and every
  // later write would go to a file no longer in the directory.
  if (same_file(file, config_.path / kDatabaseFile)) {
    return std::unexpected(
        MemoryError::invalid_input("backup target cannot be the store directory"));
  }
  // A WAL left beside an old "memory.db" does not leak into the copy: VACUUM INTO writes a
  // rollback-journal database, and SQLite discards a WAL found beside one when it opens it.
  if (auto r = remove_if_present(file); !r) return std::unexpected(r.error());
  // One statement under the repository lock: every write that has returned is committed and
  // therefore in the copy; writes still running wait or land wholly after it.
  if (auto r = repository_->backup_to(file); !r) return std::unexpected(r.error());
  return index_->backup(target);
}

Result<std::uint64_t> MemoryStore::vacuum_tombstones(std::uint64_t batch_size) {
  if (batch_size == 0) return 0;
  auto removed = repository_->purge_tombstones(batch_size, now_ms());
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (*removed > 0) {
    if (auto r = rebuild_index(); !r) return std::unexpected(r.error());
  }
  return *removed;
}

}  // namespace quarn::ltm
