// Wall-clock time for the store's timestamps. Every operation reads the clock afresh; nothing
// caches a value, so two calls may see time go backwards when the system clock is set back.
#pragma once

#include <cstdint>

namespace quarn::ltm {

// Milliseconds since the Unix epoch: seconds * 1000 + nanoseconds / 1,000,000 (integer
// division). 0 when the clock reads earlier than the epoch.
[[nodiscard]] std::int64_t now_ms() noexcept;

}  // namespace quarn::ltm
