// IndexAdapter: the VectorIndex of the memory store, over one QuarnIndex engine.
//
// The engine knows only 64-bit vector ids and cannot delete, so the adapter adds:
//   - an id map (memory id -> vector id) and a vector map (vector id -> memory id); vector ids
//     come from the adapter's own counter and reach the engine through insert_with_id;
//   - a tombstone set of deleted memory ids, never returned by search;
//   - search that asks the engine for 3k + 10 hits and keeps the first k distinct live ids;
//   - scopes: the vector ids of each tenant and namespace, kept beside the vector map, so that
//     a scoped search lets the engine consider only that scope's vectors;
//   - rebuild, which replaces engine and maps with ones made from a list of records.
//
// Locks: engine, id map, vector map and tombstones each sit behind a reader-writer lock. When
// two are held together they are taken in the order id map, vector map, tombstones, engine.
// A separate mutex lets only one rebuild run at a time.
//
// Rebuild is one step for everyone else. Engine and maps carry a generation (the number of
// the rebuild that made them) and are replaced together while all four locks are held, so a
// search or insert that straddles the swap notices the change and repeats against the new
// state instead of mixing an old engine's vector ids with new maps. From the moment a rebuild
// starts until its swap, inserts and tombstone changes are also noted in a log and applied to
// the new state before it goes into service, so a write that lands while the rebuild reads its
// records or builds its engine is not lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// CRoaring 0.2.x declares its 64-bit bitmap in the global namespace.
#include <roaring/roaring64map.hh>

#include "ltm/src/index_adapter/vector_index.h"
#include "vec/src/concurrent/quarn_index.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::ltm {

class IndexAdapter final : public VectorIndex {
 public:
  // Opens the engine on directory/"index.wal" and the directory (neither when no directory is
  // given); the engine replays and loads what it finds there. The maps start empty and the
  // next vector id is 1, so vectors the engine brought back are not found until inserted or
  // rebuilt. DATABASE_ERROR "Failed to create QuarnIndex: " + the engine's error text.
  [[nodiscard]] static Result<std::shared_ptr<IndexAdapter>> open(
      std::uint64_t dims, vec::Metric metric, std::optional<std::filesystem::path> directory);

  IndexAdapter(const IndexAdapter&) = delete;
  IndexAdapter& operator=(const IndexAdapter&) = delete;
  ~IndexAdapter() override;

  // DIMENSION_MISMATCH (nothing changed) for a wrong length. Otherwise maps `id` to its vector
  // id (reused, or the next one), removes its tombstone and inserts the vector into the engine;
  // DATABASE_ERROR "QuarnIndex insert failed: " + engine text when the engine fails, with the
  // map and tombstone changes kept (the next rebuild repairs the engine).
  [[nodiscard]] Result<void> insert(std::string_view id,
                                    std::span<const float> embedding) override;
  // Adds `id` to the tombstones. Never fails.
  [[nodiscard]] Result<void> delete_(std::string_view id) override;
  // DIMENSION_MISMATCH for a wrong length; DATABASE_ERROR "QuarnIndex search failed: " + engine
  // text. Otherwise the first k hits of the engine's 3k + 10 nearest whose vector id is mapped,
  // whose memory id is not tombstoned and not already taken, in engine order.
  [[nodiscard]] Result<std::vector<VectorHit>> search(std::span<const float> query,
                                                      std::uint64_t k) override;
  // insert, and `id`'s vector id joins the members of `scope`.
  [[nodiscard]] Result<void> insert_in_scope(std::string_view scope, std::string_view id,
                                             std::span<const float> embedding) override;
  // As search, but the engine considers only the vector ids of `scope`'s members
  // (QuarnIndex::search_among: exhaustive for small scopes, a filtered graph search for large
  // ones), so other scopes never take places. An unknown scope gives no hits.
  [[nodiscard]] Result<std::vector<VectorHit>> search_in_scope(std::string_view scope,
                                                               std::span<const float> query,
                                                               std::uint64_t k) override;
  // Starts logging writes, calls `load` once, builds a fresh in-memory engine (no log, no
  // directory) from the loaded records with the right length, numbered 1, 2, ... in order,
  // applies the logged writes, and swaps it in with new maps and no other tombstones than the
  // logged ones. Errors (the adapter is then unchanged): the loader's own; DATABASE_ERROR
  // "Failed to create new QuarnIndex during rebuild: " or "Failed to insert during rebuild: "
  // + engine text.
  [[nodiscard]] Result<void> rebuild(const RecordLoader& load) override;
  // rebuild from records already in hand (borrowed for the call).
  [[nodiscard]] Result<void> rebuild_from(std::span<const MemoryRecord> records);
  // False from an engine insert failure (a vector the caller meant to index is missing from
  // search) until the next successful rebuild, which is made from the records and so holds it.
  [[nodiscard]] bool is_healthy() const override { return !insert_failed_.load(); }
  // Every length is checked first (DIMENSION_MISMATCH for the first wrong one, nothing
  // changed); then as insert, pair by pair in order, stopping at the first engine failure with
  // DATABASE_ERROR "QuarnIndex batch insert failed: " + engine text.
  [[nodiscard]] Result<void> insert_batch(std::span<const VectorEntry> entries) override;
  // delete_ for each id, under one hold of the tombstone lock. Never fails.
  [[nodiscard]] Result<void> delete_batch(std::span<const std::string> ids) override;
  // The engine's segment backup into `target` (created when missing). DATABASE_ERROR
  // "Vector segment backup failed: " + engine text.
  [[nodiscard]] Result<void> backup(const std::filesystem::path& target) override;

  [[nodiscard]] std::uint64_t dims() const { return dims_; }
  // The vector id `id` is mapped to, if any.
  [[nodiscard]] std::optional<vec::VectorId> vector_id_of(std::string_view id) const;
  // Vectors held by the current engine's in-memory shards.
  [[nodiscard]] std::uint64_t engine_vector_count() const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  using IdMap = std::unordered_map<std::string, vec::VectorId, StringHash, std::equal_to<>>;
  using VectorMap = std::unordered_map<vec::VectorId, std::string>;
  using IdSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
  // Scope key -> vector ids of the scope's members. Tombstoned members stay until a rebuild;
  // search drops them as it drops every tombstoned hit.
  using ScopeMembers = std::unordered_map<std::string, Roaring64Map, StringHash, std::equal_to<>>;

  // An insert noted while a rebuild runs, replayed into the rebuilt state.
  struct LoggedInsert {
    std::string id;
    std::vector<float> embedding;
    std::string scope;  // empty: no scope
  };
  struct InsertLog {
    std::uint64_t rebuild;  // generation the rebuild will give its state
    std::vector<LoggedInsert> entries;
  };
  // A tombstone set (true) or removed (false) while a rebuild runs.
  struct TombstoneChange {
    std::string id;
    bool tombstoned;
  };
  // What an insert learnt while it assigned vector ids.
  struct Assignment {
    std::vector<vec::VectorId> vector_ids;
    std::uint64_t generation;                // of the maps it wrote
    std::optional<std::uint64_t> logged_in;  // the rebuild whose log holds the entries
  };
  // A rebuilt engine and maps not yet in service; touched by the rebuilding thread only.
  struct FreshState;
  // The engine in service and the generation it belongs to, read together.
  struct EngineSnapshot {
    std::shared_ptr<vec::QuarnIndex> engine;
    std::uint64_t generation;
  };

  IndexAdapter(std::uint64_t dims, vec::Metric metric, std::unique_ptr<vec::QuarnIndex> engine);

  [[nodiscard]] Result<void> insert_entries(std::span<const VectorEntry> entries,
                                            std::string_view failure_prefix);
  [[nodiscard]] Assignment assign_vector_ids(std::span<const VectorEntry> entries);
  // Adds vector id `id` to the members of `scope`; an empty scope key adds it nowhere.
  static void add_member(ScopeMembers& members, std::string_view scope, vec::VectorId id);
  // Takes engine_mutex_ for reading just long enough to copy the engine and its generation, so
  // that the engine can be called with no adapter lock held.
  [[nodiscard]] EngineSnapshot snapshot_engine() const;
  // The first k of the engine's hits whose vector id is mapped and whose memory id is neither
  // tombstoned nor already taken, read under vector_map_mutex_ then tombstone_mutex_ (taken
  // here, neither held on entry). nullopt when the maps are no longer of `generation` (the
  // generation of the engine that produced `hits`): a rebuild swapped state and the caller
  // must search again.
  [[nodiscard]] std::optional<std::vector<VectorHit>> live_hits(
      const std::vector<vec::SearchHit>& hits, std::uint64_t k, std::uint64_t generation) const;
  void remove_tombstones(std::span<const VectorEntry> entries);
  [[nodiscard]] Result<void> rebuild_with(
      const std::function<Result<std::span<const MemoryRecord>>()>& load);
  [[nodiscard]] Result<FreshState> build_fresh(std::span<const MemoryRecord> records) const;
  void start_logging(std::uint64_t rebuild);
  void stop_logging();

  const std::uint64_t dims_;
  const vec::Metric metric_;

  mutable std::shared_mutex engine_mutex_;
  std::shared_ptr<vec::QuarnIndex> engine_;  // guarded by engine_mutex_
  std::uint64_t engine_generation_ = 0;      // guarded by engine_mutex_

  mutable std::shared_mutex id_map_mutex_;
  IdMap id_map_;                           // guarded by id_map_mutex_
  std::uint64_t id_map_generation_ = 0;    // guarded by id_map_mutex_
  std::optional<InsertLog> insert_log_;    // guarded by id_map_mutex_; set while rebuilding

  mutable std::shared_mutex vector_map_mutex_;
  VectorMap vector_map_;                       // guarded by vector_map_mutex_
  std::uint64_t vector_map_generation_ = 0;    // guarded by vector_map_mutex_
  ScopeMembers scope_members_;                 // guarded by vector_map_mutex_

  mutable std::shared_mutex tombstone_mutex_;
  IdSet tombstones_;                                          // guarded by tombstone_mutex_
  std::optional<std::vector<TombstoneChange>> tombstone_log_;  // guarded by tombstone_mutex_

  // Next vector id to hand out; advanced while id_map_mutex_ is held for writing.
  std::atomic<vec::VectorId> next_vector_id_{1};

  // Set while engine_mutex_ is held for reading by an insert the engine refused; cleared at
  // the swap of a rebuild (engine_mutex_ held for writing), which then holds that vector.
  std::atomic<bool> insert_failed_{false};

  std::mutex rebuild_mutex_;
  std::uint64_t rebuilds_started_ = 0;  // guarded by rebuild_mutex_
};

}  // namespace quarn::ltm
