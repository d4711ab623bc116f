// Sealer: the seal procedure, the compactor's check, flush and the segment backup.
#include "vec/src/concurrent/sealer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "vec/src/storage/posix_file.h"
#include "vec/src/storage/segments/manifest.h"
#include "vec/src/storage/segments/segment_format.h"
#include "vec/src/storage/segments/segment_writer.h"
#include "vec/src/util/log.h"

namespace quarn::vec {
namespace {

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

struct NewSegmentFile {
  std::string name;
  storage::UniqueFd fd;
};

// Creates "seg-<ns>.quarn" exclusively. A name already taken (a clock that stepped back, or
// another process sharing the directory) moves on to the next nanosecond instead of
// truncating a segment that may be listed.
std::expected<NewSegmentFile, SegmentError> create_segment_file(const std::filesystem::path& dir) {
  std::uint64_t ns = now_ns();
  for (int attempt = 0;; ++attempt, ++ns) {
    std::string name = std::string(segment_format::kFilePrefix) + std::to_string(ns) + "." +
                       std::string(segment_format::kExtension);
    auto fd = storage::open_file(dir / name, O_WRONLY | O_CREAT | O_EXCL);
    if (fd) return NewSegmentFile{std::move(name), std::move(*fd)};
    if (fd.error() != EEXIST || attempt >= 1000)
      return std::unexpected(SegmentError::io_errno(fd.error()));
  }
}

}  // namespace

Sealer::Sealer(std::filesystem::path directory, std::shared_ptr<ShardSet> shards,
               std::shared_ptr<SegmentList> segments, std::shared_ptr<IndexLog> log)
    : directory_(std::move(directory)),
      shards_(std::move(shards)),
      segments_(std::move(segments)),
      log_(std::move(log)) {}

std::expected<void, SealError> Sealer::seal() {
  std::lock_guard lock(seal_mutex_);
  return seal_locked();
}

std::expected<void, SealError> Sealer::seal_locked() {
  const std::uint64_t generation = generation_++;
  // Frozen graphs of this and of any earlier failed seal: all of them go into this segment.
  const std::vector<FrozenGraph> frozen = shards_->freeze(generation);
  if (stage_hook_) stage_hook_("frozen");
  std::uint64_t count = 0;
  for (const auto& f : frozen) count += f.graph->len();
  if (count == 0) {
    shards_->drop_frozen(generation);
    return {};
  }
  log::info(log::kConcurrent, "compacting " + std::to_string(count) + " vectors into sealed segment");

  auto file = create_segment_file(directory_);
  if (!file) return std::unexpected(SealError{file.error()});
  const auto path = directory_ / file->name;
  // Until the manifest lists it, the file is ours to remove; a rebuild must not find it.
  auto fail = [&](auto error) {
    ::unlink(path.c_str());
    return std::unexpected(SealError{std::move(error)});
  };

  SegmentWriter writer(std::move(file->fd), static_cast<std::uint32_t>(shards_->dims()));
  std::vector<SealedVector> sealed;
  sealed.reserve(count);
  for (const auto& f : frozen) {
    const HnswGraph& g = *f.graph;
    for (std::uint32_t node = 0; node < g.len(); ++node) {
      sealed.push_back({g.id_of(node), g.vector(node)});
      if (auto r = writer.add(sealed.back().id, sealed.back().vector); !r) return fail(r.error());
    }
  }
  if (auto r = writer.finish(); !r) return fail(r.error());
  // Synced before the manifest names it: once listed and the log is emptied, this file is
  // the vectors' only copy.
  if (auto r = writer.sync(); !r) return fail(r.error());
  auto segment = SealedSegment::open(path);
  if (!segment) return fail(segment.error());

  auto listed = manifest::read(directory_);
  if (!listed) return fail(listed.error());
  std::vector<std::string> names = listed->value_or(std::vector<std::string>{});
  names.push_back(file->name);
  if (auto r = manifest::write(directory_, names); !r) return fail(r.error());

  segments_->publish(std::make_shared<const SealedSegment>(std::move(*segment)), generation);
  if (stage_hook_) stage_hook_("published");
  shards_->drop_frozen(generation);

  if (log_) {
    if (auto r = log_->drop_sealed(sealed, shards_->dims()); !r) {
      // The segment is listed and published; the log merely still holds its vectors, which
      // a later open replays a second time. Nothing is lost.
      return std::unexpected(SealError{r.error()});
    }
  }
  log::info(log::kConcurrent, "sealed segment written: " + std::to_string(count) + " nodes at " +
                                  path.string());
  return {};
}

void Sealer::set_stage_hook(std::function<void(std::string_view stage)> hook) {
  std::lock_guard lock(seal_mutex_);
  stage_hook_ = std::move(hook);
}

bool Sealer::seal_if_due() {
  if (shards_->len() < kSealThreshold) return false;
  if (auto r = seal(); !r) log::warn(log::kConcurrent, "compaction failed: " + r.error().to_string());
  return true;
}

void Sealer::flush() {
  if (auto r = seal(); !r) log::warn(log::kConcurrent, "compaction failed: " + r.error().to_string());
}

std::expected<void, IndexError> Sealer::backup(const std::filesystem::path& target) {
  std::lock_guard lock(seal_mutex_);
  if (auto r = seal_locked(); !r)
    log::warn(log::kConcurrent, "compaction failed: " + r.error().to_string());
  auto io = [](const std::error_code& ec) {
    return std::unexpected(IndexError::wal(WalError::io(ec.message())));
  };
  std::error_code ec;
  if (!std::filesystem::exists(directory_, ec)) return {};
  const auto manifest_path = directory_ / manifest::kFileName;
  if (std::filesystem::exists(manifest_path, ec)) {
    std::filesystem::copy_file(manifest_path, target / manifest::kFileName,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return io(ec);
  }
  std::filesystem::directory_iterator it(directory_, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".quarn" || !entry.is_regular_file(ec)) continue;
    std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return io(ec);
  }
  return {};
}

}  // namespace quarn::vec
