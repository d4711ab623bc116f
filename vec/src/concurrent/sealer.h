// Sealer: moves an index's in-memory vectors into a new sealed segment, and copies the
// segment files for a backup. One per index with a directory, shared by the index (flush,
// backup) and its compactor thread.
//
// A seal, holding the seal mutex so that two seals never interleave:
//   1. freeze: every shard's graph becomes a read-only frozen graph, still searched, and the
//      shard starts a fresh graph for new inserts;
//   2. write every frozen vector to "seg-<ns>.quarn", sync it and open it;
//   3. append its name to the manifest (rewritten atomically);
//   4. publish the segment to searches, stamped with the seal's generation, then drop the
//      frozen graphs: a search counts each vector exactly once throughout;
//   5. remove from the log the records of exactly the sealed vectors. Inserts that arrived
//      during the seal keep their records, wherever they sit in the log.
// A failure before step 4 removes the unlisted file and leaves the frozen graphs in place:
// searches still see them, the log still holds them, and the next seal takes them along.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/concurrent/index_log.h"
#include "vec/src/concurrent/seal_error.h"
#include "vec/src/concurrent/segment_list.h"
#include "vec/src/concurrent/shard_set.h"

namespace quarn::vec {

class Sealer {
 public:
  // In-memory vectors (all shards together) at which the compactor seals.
  static constexpr std::uint64_t kSealThreshold = 10000;

  // `log` may be null (an index without a log).
  Sealer(std::filesystem::path directory, std::shared_ptr<ShardSet> shards,
         std::shared_ptr<SegmentList> segments, std::shared_ptr<IndexLog> log);

  // Seals every in-memory vector now. Nothing to seal: nothing is written.
  [[nodiscard]] std::expected<void, SealError> seal();

  // The compactor's check: seals when the shards hold at least kSealThreshold vectors.
  // Returns whether a seal ran; a failed seal is logged as "compaction failed: {}".
  bool seal_if_due();

  // Seals now, logging a failure as "compaction failed: {}" and otherwise ignoring it.
  void flush();

  // Flushes, then copies "manifest.idx" (if present) and every regular file named "*.quarn"
  // of the directory into `target` (which must exist), all under the seal mutex so that no
  // seal adds files half way. A copy error is Wal(Io).
  [[nodiscard]] std::expected<void, IndexError> backup(const std::filesystem::path& target);

  // Test hook: called inside a seal with "frozen" right after the freeze and with "published"
  // right after the publish (before the frozen graphs are dropped), on the sealing thread,
  // holding the seal mutex and no other lock. Lets tests insert and search at the most
  // delicate moments of a seal.
  void set_stage_hook(std::function<void(std::string_view stage)> hook);

 private:
  [[nodiscard]] std::expected<void, SealError> seal_locked();

  const std::filesystem::path directory_;
  const std::shared_ptr<ShardSet> shards_;
  const std::shared_ptr<SegmentList> segments_;
  const std::shared_ptr<IndexLog> log_;
  std::mutex seal_mutex_;
  std::uint64_t generation_ = 1;  // generation of the shards' live graphs; guarded by seal_mutex_
  std::function<void(std::string_view)> stage_hook_;  // guarded by seal_mutex_
};

}  // namespace quarn::vec
