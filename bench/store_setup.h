// Setting up memory stores for the benchmark programs: opening one at a path, and the record
// a benchmark writes straight into a store's database when only what follows is measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_common.h"
#include "ltm/src/lib/content_hash.h"
#include "ltm/src/lib/memory_id.h"
#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/memory_store.h"

namespace quarn::bench {

// The memory store at `path` (created if missing) for embeddings of `dims` from
// "bench-model"; dies if it cannot be opened.
inline std::shared_ptr<ltm::MemoryStore> open_store(const std::filesystem::path& path,
                                                    std::uint64_t dims) {
  return or_die(
      ltm::MemoryStore::open(or_die(ltm::MemoryConfig::build(path, dims, std::string("bench-model")))));
}

// An active record of `content` and `embedding` from "bench-model" in `scope`, with a fresh
// id and the content's hash, created and updated at `at_ms`; other fields at their defaults.
inline ltm::MemoryRecord active_record(ltm::MemoryScope scope, std::string content,
                                       std::vector<float> embedding, std::int64_t at_ms) {
  ltm::MemoryRecord r;
  r.id = or_die(ltm::new_memory_id());
  r.scope = std::move(scope);
  r.content = std::move(content);
  r.content_hash = ltm::content_hash(r.content);
  r.embedding_dims = embedding.size();
  r.embedding = std::move(embedding);
  r.embedding_model = "bench-model";
  r.created_at_ms = r.updated_at_ms = at_ms;
  r.status = ltm::MemoryStatus::Active;
  return r;
}

}  // namespace quarn::bench
