// StoreHealth: what MemoryStore::health reports. The field order is the order callers present
// the values in (the Python binding builds its dictionary in this order), so keep it.
#pragma once

#include <cstdint>

namespace quarn::ltm {

struct StoreHealth {
  std::uint64_t total_active_records = 0;      // status "active", expired ones included
  std::uint64_t total_tombstoned_records = 0;  // status "deleted"
  std::uint64_t pending_operations_count = 0;  // journal rows in state "pending"
  std::uint64_t db_size_bytes = 0;             // "memory.db"; 0 when unreadable
  std::uint64_t wal_size_bytes = 0;            // "memory.db-wal"; 0 when unreadable or absent
  // False while a vector the database holds may be missing from search (an index insert
  // failed since the last successful rebuild); a rebuild_index repairs it.
  bool is_healthy = true;
  bool index_rebuild_required = false;  // always !is_healthy

  bool operator==(const StoreHealth&) const = default;
};

}  // namespace quarn::ltm
