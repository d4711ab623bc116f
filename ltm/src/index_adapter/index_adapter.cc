// IndexAdapter: maps, tombstones, de-duplicated search and the one-step rebuild.
#include "ltm/src/index_adapter/index_adapter.h"

#include <limits>
#include <mutex>
#include <utility>

#include "ltm/src/index_adapter/engine_fill.h"
#include "ltm/src/lib/scope_key.h"

namespace quarn::ltm {

namespace {

// Engine hits asked for per wanted hit, and the slack on top: room for the hits that search
// drops (unmapped vector ids, tombstones, further vectors of an already taken memory).
constexpr std::uint64_t kEngineHitsPerHit = 3;
constexpr std::uint64_t kEngineHitsSlack = 10;

// Rounds of applying the rebuild log without locks before the swap takes the rest under them.
constexpr int kCatchUpRounds = 4;

std::uint64_t engine_hits_for(std::uint64_t k) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Guards 3k + 10 against overflow by returning the maximum. For example, k = 10 asks the engine
  // for 40 hits.
  if (k > (kMax - kEngineHitsSlack) / kEngineHitsPerHit) return kMax;
  return kEngineHitsPerHit * k + kEngineHitsSlack;
}

MemoryError engine_failure(std::string_view prefix, const vec::IndexError& error) {
  return MemoryError::database_error(std::string(prefix) + error.to_string());
}

}  // namespace

// Holds the maps and engine that a rebuild builds without taking the adapter's locks. Its vector
// ids start at 1, and the whole state replaces the adapter's own only in the final swap under all
// locks.
struct IndexAdapter::FreshState {
  std::shared_ptr<vec::QuarnIndex> engine;
  IdMap id_map;
  VectorMap vector_map;
  ScopeMembers scope_members;
  vec::VectorId next_vector_id = 1;

  // The adapter's insert, applied to this state alone.
  [[nodiscard]] std::expected<void, vec::IndexError> apply(const LoggedInsert& entry) {
    // A memory id already mapped keeps its vector id, so a logged re-insert reuses it. Only a new
    // id consumes next_vector_id.
    auto [slot, added] = id_map.try_emplace(entry.id, next_vector_id);
    if (added) ++next_vector_id;
    vector_map.insert_or_assign(slot->second, entry.id);
    add_member(scope_members, entry.scope, slot->second);
    return engine->insert_with_id(slot->second, entry.embedding);
  }
};

// An empty scope key adds nothing, so that vector is reachable by unscoped search alone. A scope's
// set is created with its first member.
void IndexAdapter::add_member(ScopeMembers& members, std::string_view scope, vec::VectorId id) {
  if (scope.empty()) return;
  auto found = members.find(scope);
  if (found == members.end()) found = members.emplace(std::string(scope), Roaring64Map{}).first;
  found->second.add(id);
}

IndexAdapter::IndexAdapter(std::uint64_t dims, vec::Metric metric,
                           std::unique_ptr<vec::QuarnIndex> engine)
    : dims_(dims), metric_(metric), engine_(std::move(engine)) {}

IndexAdapter::~IndexAdapter() = default;

Result<std::shared_ptr<IndexAdapter>> IndexAdapter::open(
    std::uint64_t dims, vec::Metric metric, std::optional<std::filesystem::path> directory) {
  std::optional<std::filesystem::path> log_path;
  if (directory) log_path = *directory / "index.wal";
  auto engine = vec::QuarnIndex::open(dims, metric, std::move(log_path), std::move(directory));
  if (!engine) {
    return std::unexpected(
        MemoryError::database_error("Failed to create QuarnIndex: " + engine.error().to_string()));
  }
  return std::shared_ptr<IndexAdapter>(new IndexAdapter(dims, metric, std::move(*engine)));
}

// ---- writes ----

Result<void> IndexAdapter::insert(std::string_view id, std::span<const float> embedding) {
  return insert_in_scope({}, id, embedding);  // the empty scope key: in no scope
}

Result<void> IndexAdapter::insert_in_scope(std::string_view scope, std::string_view id,
                                           std::span<const float> embedding) {
  // The dimension is checked before any map is touched, so a rejected embedding leaves no trace.
  if (embedding.size() != dims_) {
    return std::unexpected(MemoryError::dimension_mismatch(dims_, embedding.size()));
  }
  const VectorEntry entry{id, embedding, scope};
  return insert_entries(std::span(&entry, 1), "QuarnIndex insert failed: ");
}

Result<void> IndexAdapter::insert_batch(std::span<const VectorEntry> entries) {
  // The whole batch is checked first, so one bad entry rejects it before any entry is mapped.
  for (const VectorEntry& entry : entries) {
    if (entry.embedding.size() != dims_) {
      return std::unexpected(MemoryError::dimension_mismatch(dims_, entry.embedding.size()));
    }
  }
  return insert_entries(entries, "QuarnIndex batch insert failed: ");
}

// Maps, then tombstones, then the engine. The engine step runs only against the engine of the
// generation whose maps were written. If a rebuild swapped state in between, either its log
// carried these entries into the new state (nothing left to do) or it started too late to log
// them, and the entries are mapped and inserted again against the new state.
Result<void> IndexAdapter::insert_entries(std::span<const VectorEntry> entries,
                                          std::string_view failure_prefix) {
  Assignment assignment = assign_vector_ids(entries);
  // Clears any tombstone on these ids, so re-inserting a deleted memory makes it searchable again.
  remove_tombstones(entries);
  for (;;) {
    {
      // While this shared lock is held, the rebuild's swap, which takes engine_mutex_ exclusively,
      // cannot run. The generation check and the inserts therefore see one engine.
      std::shared_lock engine_lock(engine_mutex_);
      if (engine_generation_ == assignment.generation) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          auto r = engine_->insert_with_id(assignment.vector_ids[i], entries[i].embedding);
          if (!r) {
            // The ids stay mapped even though their vectors failed. The flag stays set until a
            // rebuild swaps in a fresh engine.
            insert_failed_.store(true);
            return std::unexpected(engine_failure(failure_prefix, r.error()));
          }
        }
        return {};
      }
      // The rebuild that logged these entries is the one now installed, and it replayed them. In
      // any other mismatch, the loop maps the entries again against the new state.
      if (assignment.logged_in == engine_generation_) return {};
    }
    assignment = assign_vector_ids(entries);
  }
}

IndexAdapter::Assignment IndexAdapter::assign_vector_ids(std::span<const VectorEntry> entries) {
  Assignment out;
  out.vector_ids.reserve(entries.size());
  // Both map locks are held together, so readers never see id_map_ and vector_map_ disagree. The
  // generation and the log are read under id_map_mutex_, which the swap also takes, so they match
  // the maps just written.
  std::unique_lock id_lock(id_map_mutex_);
  std::unique_lock vector_lock(vector_map_mutex_);
  for (const VectorEntry& entry : entries) {
    auto found = id_map_.find(entry.id);
    if (found == id_map_.end()) {
      // A duplicate id later in the same batch finds this entry and reuses its vector id. Within
      // one generation a vector id is never handed out twice.
      found = id_map_.emplace(std::string(entry.id), next_vector_id_.fetch_add(1)).first;
    }
    vector_map_.insert_or_assign(found->second, found->first);
    add_member(scope_members_, entry.scope, found->second);
    out.vector_ids.push_back(found->second);
  }
  out.generation = id_map_generation_;
  if (insert_log_) {
    out.logged_in = insert_log_->rebuild;
    for (const VectorEntry& entry : entries) {
      insert_log_->entries.push_back(
          {std::string(entry.id), std::vector<float>(entry.embedding.begin(), entry.embedding.end()),
           std::string(entry.scope)});
    }
  }
  return out;
}

void IndexAdapter::remove_tombstones(std::span<const VectorEntry> entries) {
  std::unique_lock lock(tombstone_mutex_);
  for (const VectorEntry& entry : entries) {
    if (auto found = tombstones_.find(entry.id); found != tombstones_.end()) tombstones_.erase(found);
    // Un-deletes are logged as well, so the rebuild's replay of this log ends in the same
    // tombstone state as the live set.
    if (tombstone_log_) tombstone_log_->push_back({std::string(entry.id), false});
  }
}

Result<void> IndexAdapter::delete_(std::string_view id) {
  std::unique_lock lock(tombstone_mutex_);
  // A delete only adds a tombstone. The maps and the engine keep the vector, and search filters it
  // out. This always succeeds.
  tombstones_.emplace(id);
  if (tombstone_log_) tombstone_log_->push_back({std::string(id), true});
  return {};
}

Result<void> IndexAdapter::delete_batch(std::span<const std::string> ids) {
  std::unique_lock lock(tombstone_mutex_);
  for (const std::string& id : ids) {
    tombstones_.insert(id);
    if (tombstone_log_) tombstone_log_->push_back({id, true});
  }
  return {};
}

// ---- search ----

Result<std::vector<VectorHit>> IndexAdapter::search(std::span<const float> query,
                                                    std::uint64_t k) {
  if (query.size() != dims_) {
    return std::unexpected(MemoryError::dimension_mismatch(dims_, query.size()));
  }
  for (;;) {
    const EngineSnapshot snapshot = snapshot_engine();
    // Over-asking leaves room for dropped hits, but when too many are dropped, fewer than k hits
    // come back.
    auto hits = snapshot.engine->search(query, engine_hits_for(k), nullptr);
    if (!hits) return std::unexpected(engine_failure("QuarnIndex search failed: ", hits.error()));
    // An empty optional means a rebuild swapped state after the snapshot was taken, so the search
    // repeats on the new engine.
    if (auto live = live_hits(*hits, k, snapshot.generation)) return std::move(*live);
  }
}

Result<std::vector<VectorHit>> IndexAdapter::search_in_scope(std::string_view scope,
                                                             std::span<const float> query,
                                                             std::uint64_t k) {
  if (query.size() != dims_) {
    return std::unexpected(MemoryError::dimension_mismatch(dims_, query.size()));
  }
  for (;;) {
    const EngineSnapshot snapshot = snapshot_engine();
    // The scope's members are copied so that no adapter lock is held during the engine call.
    Roaring64Map members;
    {
      std::shared_lock vector_lock(vector_map_mutex_);
      // A rebuild is swapping state in.
      if (vector_map_generation_ != snapshot.generation) continue;
      auto found = scope_members_.find(scope);
      // An unknown scope gives an empty result, not an error.
      if (found == scope_members_.end()) return std::vector<VectorHit>{};
      members = found->second;
    }
    auto hits = snapshot.engine->search_among(query, engine_hits_for(k), members);
    if (!hits) return std::unexpected(engine_failure("QuarnIndex search failed: ", hits.error()));
    if (auto live = live_hits(*hits, k, snapshot.generation)) return std::move(*live);
  }
}

IndexAdapter::EngineSnapshot IndexAdapter::snapshot_engine() const {
  std::shared_lock lock(engine_mutex_);
  // The copied shared_ptr keeps an engine alive through a search even after a rebuild retires it.
  return {engine_, engine_generation_};
}

std::optional<std::vector<VectorHit>> IndexAdapter::live_hits(
    const std::vector<vec::SearchHit>& hits, std::uint64_t k, std::uint64_t generation) const {
  std::shared_lock vector_lock(vector_map_mutex_);
  // A rebuild swapped state after the engine answered: its vector ids mean other memories
  // now, so the caller asks the new engine.
  if (vector_map_generation_ != generation) return std::nullopt;
  std::shared_lock tombstone_lock(tombstone_mutex_);
  std::vector<VectorHit> out;
  // The views point into vector_map_ values and stay valid while vector_lock is held. Each memory
  // is returned once, at the first of its hits in engine order.
  std::unordered_set<std::string_view> taken;
  for (const vec::SearchHit& hit : hits) {
    if (out.size() >= k) break;
    auto mapped = vector_map_.find(hit.id);
    if (mapped == vector_map_.end()) continue;
    const std::string& id = mapped->second;
    if (tombstones_.contains(id)) continue;
    if (!taken.insert(id).second) continue;
    out.push_back({id, hit.distance});
  }
  return out;
}

// ---- rebuild ----

Result<void> IndexAdapter::rebuild(const RecordLoader& load) {
  // `loaded` lives in this frame, so the span returned to rebuild_with stays valid for the whole
  // rebuild.
  std::vector<MemoryRecord> loaded;
  return rebuild_with([&]() -> Result<std::span<const MemoryRecord>> {
    auto records = load();
    if (!records) return std::unexpected(std::move(records.error()));
    loaded = std::move(*records);
    return std::span<const MemoryRecord>(loaded);
  });
}

Result<void> IndexAdapter::rebuild_from(std::span<const MemoryRecord> records) {
  // The span is captured as given, so the caller's records must outlive the call.
  return rebuild_with([records]() -> Result<std::span<const MemoryRecord>> { return records; });
}

Result<void> IndexAdapter::rebuild_with(
    const std::function<Result<std::span<const MemoryRecord>>()>& load) {
  // Rebuilds are serialized, and each one gets the next generation number.
  std::lock_guard serial(rebuild_mutex_);
  const std::uint64_t generation = ++rebuilds_started_;
  // Logging starts before the load, so writes that race the load or the fill are captured and
  // replayed into the fresh state.
  start_logging(generation);
  // This guard stops logging on every early return. It is disarmed after the swap, which has
  // already reset both logs.
  struct StopOnFailure {
    IndexAdapter* self;
    ~StopOnFailure() {
      if (self != nullptr) self->stop_logging();
    }
  } stop_on_failure{this};

  auto records = load();
  if (!records) return std::unexpected(std::move(records.error()));
  auto fresh = build_fresh(*records);
  if (!fresh) return std::unexpected(std::move(fresh.error()));

  // Bring the new state up to date with the writes logged so far, without holding up anyone.
  for (int round = 0; round < kCatchUpRounds; ++round) {
    std::vector<LoggedInsert> pending;
    {
      std::unique_lock lock(id_map_mutex_);
      pending.swap(insert_log_->entries);
    }
    if (pending.empty()) break;
    for (const LoggedInsert& entry : pending) {
      if (auto r = fresh->apply(entry); !r) {
        return std::unexpected(engine_failure("Failed to insert during rebuild: ", r.error()));
      }
    }
  }

  std::shared_ptr<vec::QuarnIndex> retired;
  {
    // The locks are taken in the order id map, vector map, tombstone, engine. assign_vector_ids
    // and live_hits take their pairs in the same order.
    std::unique_lock id_lock(id_map_mutex_);
    std::unique_lock vector_lock(vector_map_mutex_);
    std::unique_lock tombstone_lock(tombstone_mutex_);
    std::unique_lock engine_lock(engine_mutex_);
    // Writers append under id_map_mutex_, which is held here, so this drain is the last.
    for (const LoggedInsert& entry : insert_log_->entries) {
      if (auto r = fresh->apply(entry); !r) {
        return std::unexpected(engine_failure("Failed to insert during rebuild: ", r.error()));
      }
    }
    // The new set holds only the changes logged during this rebuild, replayed in order; for
    // example, a delete followed by a re-insert ends untombstoned. Tombstones from before
    // start_logging are not carried over.
    IdSet tombstones;
    for (const TombstoneChange& change : *tombstone_log_) {
      if (change.tombstoned) {
        tombstones.insert(change.id);
      } else {
        tombstones.erase(change.id);
      }
    }
    id_map_ = std::move(fresh->id_map);
    // Both map generations and the engine generation get the same value. Any insert whose
    // assignment carries an older generation then remaps or returns at the check in
    // insert_entries.
    id_map_generation_ = generation;
    insert_log_.reset();
    vector_map_ = std::move(fresh->vector_map);
    scope_members_ = std::move(fresh->scope_members);
    vector_map_generation_ = generation;
    tombstones_ = std::move(tombstones);
    tombstone_log_.reset();
    next_vector_id_.store(fresh->next_vector_id);
    retired = std::exchange(engine_, std::move(fresh->engine));
    engine_generation_ = generation;
    // The fresh engine holds every logged insert, so the earlier failure flag no longer applies.
    insert_failed_.store(false);
  }
  stop_on_failure.self = nullptr;
  // Dropped outside the locks: a persistent engine stops its compactor thread on the way out.
  retired.reset();
  return {};
}

Result<IndexAdapter::FreshState> IndexAdapter::build_fresh(
    std::span<const MemoryRecord> records) const {
  // The fresh engine is opened with no log path or directory, so it is in-memory.
  auto engine = vec::QuarnIndex::open(dims_, metric_, std::nullopt, std::nullopt);
  if (!engine) {
    return std::unexpected(MemoryError::database_error(
        "Failed to create new QuarnIndex during rebuild: " + engine.error().to_string()));
  }
  FreshState fresh;
  fresh.engine = std::move(*engine);
  std::vector<EngineItem> items;
  items.reserve(records.size());
  fresh.id_map.reserve(records.size());
  fresh.vector_map.reserve(records.size());
  for (const MemoryRecord& record : records) {
    // Records of the wrong dimension are skipped silently. They are absent from the new maps, so
    // search never returns them.
    if (record.embedding.size() != dims_) continue;
    // Vector ids are dense in record order: three records get 1, 2 and 3, and next_vector_id
    // becomes 4.
    const vec::VectorId id = fresh.next_vector_id++;
    // For a duplicate record id, id_map points to the later vector, while vector_map keeps both
    // vectors under that id.
    fresh.id_map.insert_or_assign(record.id, id);
    fresh.vector_map.emplace(id, record.id);
    add_member(fresh.scope_members, scope_key(record.scope), id);
    items.push_back({id, record.embedding});
  }
  // The items borrow the records' embeddings, which outlive the call.
  if (auto r = fill_engine(*fresh.engine, items, rebuild_threads()); !r) {
    return std::unexpected(engine_failure("Failed to insert during rebuild: ", r.error()));
  }
  return fresh;
}

void IndexAdapter::start_logging(std::uint64_t rebuild) {
  {
    std::unique_lock lock(id_map_mutex_);
    // The log is created under the same lock that writers append under.
    insert_log_.emplace(InsertLog{rebuild, {}});
  }
  std::unique_lock lock(tombstone_mutex_);
  tombstone_log_.emplace();
}

void IndexAdapter::stop_logging() {
  {
    std::unique_lock lock(id_map_mutex_);
    insert_log_.reset();
  }
  std::unique_lock lock(tombstone_mutex_);
  tombstone_log_.reset();
}

// ---- backup and inspection ----

Result<void> IndexAdapter::backup(const std::filesystem::path& target) {
  // A rebuild swapping engines meanwhile leaves this engine alive until the backup returns.
  const std::shared_ptr<vec::QuarnIndex> engine = snapshot_engine().engine;
  if (auto r = engine->backup_segments(target); !r) {
    return std::unexpected(engine_failure("Vector segment backup failed: ", r.error()));
  }
  return {};
}

// The result belongs to the current generation, and a rebuild can renumber it.
std::optional<vec::VectorId> IndexAdapter::vector_id_of(std::string_view id) const {
  std::shared_lock lock(id_map_mutex_);
  auto found = id_map_.find(id);
  if (found == id_map_.end()) return std::nullopt;
  return found->second;
}

std::uint64_t IndexAdapter::engine_vector_count() const {
  std::shared_lock lock(engine_mutex_);
  // The count includes vectors of deleted memories, because a delete never removes a vector from
  // the engine.
  return engine_->len();
}

}  // namespace quarn::ltm
