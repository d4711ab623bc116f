// QuarnIndex: the sharded in-memory core (inserts, filtered search, count).
//
// Lock discipline: no call ever holds two locks at once. An insert takes, one after another,
// the log's lock (when there is a log), the metadata write lock and one shard's write lock; a
// search takes the metadata read lock, then each shard's read lock in turn. Searches therefore
// see each shard at its own moment, not one snapshot across shards.
#include "vec/src/concurrent/quarn_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "vec/src/concurrent/metadata_index.h"
#include "vec/src/concurrent/shard_set.h"

namespace quarn::vec {

struct QuarnIndex::State {
  State(std::uint64_t d, Metric m) : dims(d), metric(m), shards(std::make_shared<ShardSet>(d, m)) {}

  const std::uint64_t dims;
  const Metric metric;
  // Shared so that a background sealer can swap graphs out while the index serves calls.
  std::shared_ptr<ShardSet> shards;
  MetadataIndex metadata;
  std::atomic<std::uint64_t> next_id{1};
  // Persistence joins here: the optional segment directory, the optional log behind its own
  // mutex, and the sealed segment list read through snapshots. An index opened without log
  // and directory has none of them.

  // Log step of the inserts: makes the records durable before memory changes. Without a log
  // there is nothing to do.
  [[nodiscard]] std::expected<void, IndexError> append_to_log(
      std::span<const VectorId> /*ids*/, std::span<const std::span<const float>> /*vectors*/) {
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
  if (log_path || directory) return std::unexpected(WalError::io("persistence not available"));
  return std::unique_ptr<QuarnIndex>(new QuarnIndex(std::make_unique<State>(dims, metric)));
}

QuarnIndex::QuarnIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}

QuarnIndex::~QuarnIndex() = default;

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
  const VectorId wanted = id == std::numeric_limits<VectorId>::max() ? id : id + 1;
  VectorId current = s.next_id.load();
  while (current < wanted && !s.next_id.compare_exchange_weak(current, wanted)) {
  }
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
  [[maybe_unused]] const Metric metric = s.shards->metric();  // also scores sealed segments

  std::vector<SearchHit> hits;
  for (std::size_t shard = 0; shard < ShardSet::kShardCount; ++shard) {
    std::vector<SearchHit> part = s.shards->search_shard(shard, query, k, predicate);
    hits.insert(hits.end(), part.begin(), part.end());
  }
  std::sort(hits.begin(), hits.end(), hit_before);
  if (hits.size() > k) hits.resize(k);
  return hits;
}

std::uint64_t QuarnIndex::len() const { return state_->shards->len(); }

std::uint64_t QuarnIndex::dims() const { return state_->dims; }

Metric QuarnIndex::metric() const { return state_->metric; }

}  // namespace quarn::vec
