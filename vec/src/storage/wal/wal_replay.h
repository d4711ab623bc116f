// Replay of the write-ahead log at index open: every record, in file order, is handed to a
// callback that puts the vector back into the in-memory index.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "vec/src/concurrent/index_error.h"

namespace quarn::vec {

using WalReplayFn = std::function<void(std::uint64_t id, std::span<const float> vector)>;

// Replays the log at `path` for an index of `dims` dimensions. A missing or empty log does
// nothing. Stops at the first bad record: Corrupt(offset) for an unknown tag or a count
// other than `dims`, Io "unexpected end of file" for a record cut short. Records before the
// bad one have already been handed to `apply`; the caller discards them on error.
[[nodiscard]] std::expected<void, WalError> replay_wal(const std::filesystem::path& path,
                                                       std::uint64_t dims,
                                                       const WalReplayFn& apply);

}  // namespace quarn::vec
