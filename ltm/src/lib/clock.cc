// now_ms from CLOCK_REALTIME.
#include "ltm/src/lib/clock.h"

#include <time.h>

namespace quarn::ltm {

std::int64_t now_ms() noexcept {
  timespec ts{};
  // A failed clock_gettime also gives 0, so callers never see a negative or unset timestamp.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace quarn::ltm
