// IndexLog: grouped appends and the removal of sealed records.
#include "vec/src/concurrent/index_log.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace quarn::vec {

std::expected<void, WalError> IndexLog::append_group(
    std::span<const VectorId> ids, std::span<const std::span<const float>> vectors) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto r = writer_.append(ids[i], vectors[i]); !r) return r;
  }
  return writer_.sync();
}

std::expected<void, WalError> IndexLog::drop_sealed(std::span<const SealedVector> sealed,
                                                    std::uint64_t dims) {
  // Each sealed vector may cancel one record. Usually every record is cancelled and the log
  // is simply emptied; a record whose vector is not in the segment (its insert arrived after
  // the shards were frozen) survives.
  struct Entry {
    std::span<const float> vector;
    bool used = false;
  };
  std::unordered_multimap<VectorId, Entry> pending;
  pending.reserve(sealed.size());
  for (const auto& s : sealed) pending.emplace(s.id, Entry{s.vector});
  auto drop = [&](std::uint64_t id, std::span<const float> vector) {
    auto [it, end] = pending.equal_range(id);
    for (; it != end; ++it) {
      Entry& e = it->second;
      if (!e.used && e.vector.size() == vector.size() &&
          std::memcmp(e.vector.data(), vector.data(), vector.size_bytes()) == 0) {
        e.used = true;
        return true;
      }
    }
    return false;
  };
  std::lock_guard lock(mutex_);
  return writer_.drop_records(dims, drop);
}

}  // namespace quarn::vec
