// recover: journal replay, completion of unjournalled pending records, index rebuild.
#include "ltm/src/lib/recovery.h"

#include <string>
#include <vector>

#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/scope_key.h"

namespace quarn::ltm {

namespace {

// Completes one "remember" or "update" row. Returns whether the row was completed.
Result<bool> complete_write(MemoryRepository& repository, VectorIndex& index,
                            const PendingOperation& operation) {
  auto record = repository.get_memory_by_id(operation.memory_id);
  if (!record) return std::unexpected(std::move(record.error()));
  // Purged since: nothing left to finish. The row stays pending; skipping it is safe because
  // there is no record it could make visible.
  if (!*record) return false;
  const MemoryRecord& r = **record;
  if (r.status == MemoryStatus::Pending || r.status == MemoryStatus::Active) {
    if (auto done = index.insert_in_scope(scope_key(r.scope), r.id, r.embedding); !done) {
      return std::unexpected(done.error());
    }
    if (r.status == MemoryStatus::Pending) {
      if (auto done = repository.set_status(r.id, MemoryStatus::Active); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  if (auto done = repository.mark_operation_applied(operation.operation_id, now_ms()); !done) {
    return std::unexpected(done.error());
  }
  return true;
}

}  // namespace

Result<std::uint64_t> recover(MemoryRepository& repository, VectorIndex& index,
                              std::uint64_t dims) {
  auto operations = repository.pending_operations();
  if (!operations) return std::unexpected(std::move(operations.error()));

  std::uint64_t completed = 0;
  for (const PendingOperation& operation : *operations) {
    if (operation.kind == "delete") {
      if (auto done = index.delete_(operation.memory_id); !done) {
        return std::unexpected(done.error());
      }
      if (auto done = repository.mark_operation_applied(operation.operation_id, now_ms());
          !done) {
        return std::unexpected(done.error());
      }
      ++completed;
    } else if (operation.kind == "remember" || operation.kind == "update") {
      auto done = complete_write(repository, index, operation);
      if (!done) return std::unexpected(std::move(done.error()));
      if (*done) ++completed;
    }
    // Unknown kinds are left pending: nothing says what finishing them would mean.
  }

  auto stranded = repository.unjournalled_pending_memories();
  if (!stranded) return std::unexpected(std::move(stranded.error()));
  std::vector<std::string> ids;
  for (const MemoryRecord& record : *stranded) {
    if (record.embedding.size() == dims) ids.push_back(record.id);
  }
  if (auto done = repository.set_status_batch(ids, MemoryStatus::Active); !done) {
    return std::unexpected(done.error());
  }

  if (auto done = rebuild_index_from(repository, index); !done) {
    return std::unexpected(done.error());
  }
  return completed;
}

Result<void> rebuild_index_from(MemoryRepository& repository, VectorIndex& index) {
  return index.rebuild([&repository] { return repository.indexable_memories(); });
}

}  // namespace quarn::ltm
