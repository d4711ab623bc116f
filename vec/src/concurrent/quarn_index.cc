// QuarnIndex: the sharded in-memory core (inserts, filtered search, count) and its
// persistence: the log step of the inserts, open and recovery, the sealed segments searched
// exhaustively, and the compactor.
//
// Lock discipline: no call ever holds two locks at once. An insert takes, one after another,
// the log's lock (when there is a log), the metadata write lock and one shard's write lock; a
// search takes the metadata read lock, then each shard's read lock in turn, then a lock-free
// snapshot of the segment list. Searches therefore see each shard at its own moment, not one
// snapshot across shards. A seal (see sealer.h) holds its own mutex and takes the others one at
// a time; what a search found in graphs that a published segment already holds is dropped, so
// a search during a seal sees every vector once.
#include "vec/src/concurrent/quarn_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "vec/src/concurrent/compactor.h"
#include "vec/src/concurrent/index_log.h"
#include "vec/src/concurrent/metadata_index.h"
#include "vec/src/concurrent/sealer.h"
#include "vec/src/concurrent/segment_list.h"
#include "vec/src/concurrent/segment_scan.h"
#include "vec/src/concurrent/shard_set.h"
#include "vec/src/storage/segments/segment_directory.h"
#include "vec/src/storage/wal/wal_replay.h"

namespace quarn::vec {

struct QuarnIndex::State {
  State(std::uint64_t d, Metric m) : dims(d), metric(m), shards(std::make_shared<ShardSet>(d, m)) {}

  const std::uint64_t dims;
  const Metric metric;
  // Shared so that a background sealer can swap graphs out while the index serves calls.
  std::shared_ptr<ShardSet> shards;
  MetadataIndex metadata;
  std::atomic<std::uint64_t> next_id{1};
  // Sealed segments, read through snapshots; empty without a directory.
  std::shared_ptr<SegmentList> segments = std::make_shared<SegmentList>();
  // The log behind its mutex; null without a log path.
  std::shared_ptr<IndexLog> log;
  // Seals into the directory; null without one.
  std::shared_ptr<Sealer> sealer;
  // Stopped first when the index goes (declared last, destroyed first).
  std::unique_ptr<Compactor> compactor;

  // Raises next_id to at least id + 1 (saturating); never lowers it.
  void raise_next_id(VectorId id) {
    const VectorId wanted = id == std::numeric_limits<VectorId>::max() ? id : id + 1;
    VectorId current = next_id.load();
    while (current < wanted && !next_id.compare_exchange_weak(current, wanted)) {
    }
  }

  // Log step of the inserts: makes the records durable (one sync for the whole call) before
  // memory changes. Without a log there is nothing to do.
  [[nodiscard]] std::expected<void, IndexError> append_to_log(
      std::span<const VectorId> ids, std::span<const std::span<const float>> vectors) {
    if (!log) return {};
    if (auto r = log->append_group(ids, vectors); !r) return std::unexpected(IndexError::wal(r.error()));
    return {};
  }
};

namespace {

// Search result order: distance ascending with NaN last, then id.
bool hit_before(const SearchHit& a, const SearchHit& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.id < b.id;
}

}  // namespace

std::expected<std::unique_ptr<QuarnIndex>, WalError> QuarnIndex::open(
    std::uint64_t dims, Metric metric, std::optional<std::filesystem::path> log_path,
    std::optional<std::filesystem::path> directory) {
  auto state = std::make_unique<State>(dims, metric);
  State& s = *state;

  if (log_path) {
    auto replayed = replay_wal(*log_path, dims, [&s](VectorId id, std::span<const float> v) {
      s.shards->insert(id, v);
      s.raise_next_id(id);
    });
    if (!replayed) return std::unexpected(replayed.error());
    auto writer = WalWriter::open(*log_path);
    if (!writer) return std::unexpected(writer.error());
    s.log = std::make_shared<IndexLog>(std::move(*writer));
  }

  if (directory) {
    std::vector<std::shared_ptr<const SealedSegment>> loaded;
    for (LoadedSegment& l : load_segment_directory(*directory)) {
      for (std::uint64_t i = 0; i < l.segment->node_count(); ++i) {
        if (auto id = l.segment->node_id(i)) s.raise_next_id(*id);
      }
      loaded.push_back(std::move(l.segment));
    }
    s.segments = std::make_shared<SegmentList>(std::move(loaded));
    s.sealer = std::make_shared<Sealer>(*directory, s.shards, s.segments, s.log);
  }

  // The thread shares the sealer (and through it the shards, segments and log), never the
  // index itself, which it must not outlive.
  auto compactor = Compactor::start([sealer = s.sealer] {
    if (sealer) (void)sealer->seal_if_due();
  });
  if (!compactor) return std::unexpected(WalError::io(compactor.error()));
  s.compactor = std::move(*compactor);
  return std::unique_ptr<QuarnIndex>(new QuarnIndex(std::move(state)));
}

QuarnIndex::QuarnIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Stops the compactor (at most one tick, or the seal in progress) before anything it uses
// goes. Nothing is sealed: unsealed vectors stay in the log for the next open.
QuarnIndex::~QuarnIndex() {
  if (state_ && state_->compactor) state_->compactor->stop();
}

std::expected<VectorId, IndexError> QuarnIndex::insert(std::span<const float> vector,
                                                       const IndexMetadata& metadata) {
  State& s = *state_;
  if (vector.size() != s.dims) return std::unexpected(IndexError::dimension_mismatch());
  const VectorId id = s.next_id.fetch_add(1);
  const std::span<const float> vectors[] = {vector};
  if (auto logged = s.append_to_log(std::span(&id, 1), vectors); !logged) {
    return std::unexpected(logged.error());
  }
  s.metadata.add(id, metadata);
  s.shards->insert(id, vector);
  return id;
}

std::expected<void, IndexError> QuarnIndex::insert_with_id(VectorId id,
                                                           std::span<const float> vector) {
  State& s = *state_;
  if (vector.size() != s.dims) return std::unexpected(IndexError::dimension_mismatch());
  // Raise the counter past id (never lower it); at the top of the range it stays at the top.
  s.raise_next_id(id);
  const std::span<const float> vectors[] = {vector};
  if (auto logged = s.append_to_log(std::span(&id, 1), vectors); !logged) {
    return std::unexpected(logged.error());
  }
  s.shards->insert(id, vector);
  return {};
}

std::expected<std::vector<VectorId>, IndexError> QuarnIndex::insert_batch(
    std::span<const std::vector<float>> vectors, const std::vector<IndexMetadata>* metadata) {
  State& s = *state_;
  // Ids are reserved one at a time, before any check: a rejected batch still consumes them.
  std::vector<VectorId> ids;
  ids.reserve(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) ids.push_back(s.next_id.fetch_add(1));
  for (const std::vector<float>& v : vectors) {
    if (v.size() != s.dims) return std::unexpected(IndexError::dimension_mismatch());
  }
  std::vector<std::span<const float>> spans(vectors.begin(), vectors.end());
  if (auto logged = s.append_to_log(ids, spans); !logged) return std::unexpected(logged.error());
  if (metadata != nullptr) s.metadata.add_batch(ids, *metadata);
  for (std::size_t i = 0; i < vectors.size(); ++i) s.shards->insert(ids[i], vectors[i]);
  return ids;
}

std::expected<std::vector<SearchHit>, IndexError> QuarnIndex::search(
    std::span<const float> query, std::uint64_t k, const IndexFilter* filter) const {
  const State& s = *state_;
  if (query.size() != s.dims) return std::unexpected(IndexError::dimension_mismatch());
  Roaring64Map allowed;
  IdPredicate admits;
  if (filter != nullptr) {
    allowed = s.metadata.evaluate(*filter);
    if (allowed.isEmpty()) return std::vector<SearchHit>{};
    admits = [&allowed](VectorId id) { return allowed.contains(id); };
  }
  const IdPredicate* predicate = filter != nullptr ? &admits : nullptr;
  const Metric metric = s.shards->metric();  // also scores sealed segments

  std::vector<GenerationHits> found;
  for (std::size_t shard = 0; shard < ShardSet::kShardCount; ++shard) {
    std::vector<GenerationHits> part = s.shards->search_shard_generations(shard, query, k, predicate);
    for (GenerationHits& g : part) found.push_back(std::move(g));
  }
  // Taken after the shards: a graph whose generation this snapshot has already sealed is
  // counted through its segment instead (see ShardSet).
  const std::shared_ptr<const SegmentSnapshot> snapshot = s.segments->snapshot();
  std::vector<SearchHit> hits;
  for (const GenerationHits& g : found) {
    if (g.generation > snapshot->sealed_generation) hits.insert(hits.end(), g.hits.begin(), g.hits.end());
  }
  if (!snapshot->segments.empty()) {
    std::vector<SearchHit> sealed =
        scan_segments(*snapshot, metric, query, k, filter != nullptr ? &allowed : nullptr);
    hits.insert(hits.end(), sealed.begin(), sealed.end());
  }
  std::sort(hits.begin(), hits.end(), hit_before);
  if (hits.size() > k) hits.resize(k);
  return hits;
}

std::expected<std::vector<SearchHit>, IndexError> QuarnIndex::search_among(
    std::span<const float> query, std::uint64_t k, const Roaring64Map& allowed,
    AmongPath path) const {
  const State& s = *state_;
  if (query.size() != s.dims) return std::unexpected(IndexError::dimension_mismatch());
  if (allowed.isEmpty() || k == 0) return std::vector<SearchHit>{};
  constexpr std::uint64_t kDenseIdLimit = std::uint64_t{1} << 32;
  const auto small_set = [&] {
    const std::uint64_t size = allowed.cardinality();
    return size <= kExactScanLimit || size < s.shards->len() / kGraphMinShare;
  };
  const bool exact = path != AmongPath::Graph && allowed.maximum() < kDenseIdLimit &&
                     (path == AmongPath::Exhaustive || small_set());
  const Metric metric = s.shards->metric();

  // Admitted ids as a dense bitmap for the exhaustive scan: one bit test per stored node.
  std::vector<std::uint64_t> bits;
  IdPredicate admits;
  if (exact) {
    bits.assign(allowed.maximum() / 64 + 1, 0);
    allowed.iterate(
        [](std::uint64_t id, void* out) {
          auto& b = *static_cast<std::vector<std::uint64_t>*>(out);
          b[id >> 6] |= std::uint64_t{1} << (id & 63);
          return true;
        },
        &bits);
  } else {
    admits = [&allowed](VectorId id) { return allowed.contains(id); };
  }

  std::vector<GenerationHits> found;
  for (std::size_t shard = 0; shard < ShardSet::kShardCount; ++shard) {
    std::vector<GenerationHits> part =
        exact ? s.shards->scan_shard_generations(shard, query, k, bits)
              : s.shards->search_shard_generations(shard, query, k, &admits);
    for (GenerationHits& g : part) found.push_back(std::move(g));
  }
  // As in search: the snapshot is taken after the shards, and graphs it has sealed count
  // through their segment instead.
  const std::shared_ptr<const SegmentSnapshot> snapshot = s.segments->snapshot();
  std::vector<SearchHit> hits;
  for (const GenerationHits& g : found) {
    if (g.generation > snapshot->sealed_generation) hits.insert(hits.end(), g.hits.begin(), g.hits.end());
  }
  if (!snapshot->segments.empty()) {
    std::vector<SearchHit> sealed = scan_segments(*snapshot, metric, query, k, &allowed);
    hits.insert(hits.end(), sealed.begin(), sealed.end());
  }
  std::sort(hits.begin(), hits.end(), hit_before);
  if (hits.size() > k) hits.resize(k);
  return hits;
}

std::uint64_t QuarnIndex::len() const { return state_->shards->len(); }

std::uint64_t QuarnIndex::dims() const { return state_->dims; }

Metric QuarnIndex::metric() const { return state_->metric; }

void QuarnIndex::flush() {
  if (state_->sealer) state_->sealer->flush();
}

std::expected<void, IndexError> QuarnIndex::backup_segments(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return std::unexpected(IndexError::wal(WalError::io(ec.message())));
  if (!state_->sealer) return {};
  return state_->sealer->backup(target);
}

bool QuarnIndex::compact_if_due() { return state_->sealer && state_->sealer->seal_if_due(); }

std::size_t QuarnIndex::segment_count() const { return state_->segments->snapshot()->segments.size(); }

void QuarnIndex::set_seal_stage_hook_for_testing(std::function<void(std::string_view)> hook) {
  if (state_->sealer) state_->sealer->set_stage_hook(std::move(hook));
}

}  // namespace quarn::vec
