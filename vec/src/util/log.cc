// The logging facade: an atomic level checked before anything else, and one sink behind a
// mutex so lines from different threads never interleave.
#include "vec/src/util/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace quarn::vec::log {
namespace {

std::atomic<Level> g_level{Level::Off};

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink& sink() {  // guarded by sink_mutex()
  static Sink s;
  return s;
}

}  // namespace

void set_level(Level level) noexcept { g_level.store(level, std::memory_order_relaxed); }

Level level() noexcept { return g_level.load(std::memory_order_relaxed); }

bool enabled(Level lvl) noexcept {
  return lvl != Level::Off && static_cast<std::uint8_t>(lvl) <= static_cast<std::uint8_t>(level());
}

void set_sink(Sink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

std::string_view level_name(Level lvl) noexcept {
  switch (lvl) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "OFF";
}

void write(Level lvl, std::string_view target, std::string_view message) noexcept {
  if (!enabled(lvl)) return;
  try {
    std::lock_guard lock(sink_mutex());
    if (sink()) {
      sink()(lvl, target, message);
      return;
    }
    std::string line;
    line.reserve(message.size() + target.size() + 10);
    line.append("[").append(level_name(lvl)).append(" ").append(target).append("] ");
    line.append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // A diagnostic line must never turn into a failure of the operation that wrote it.
  }
}

}  // namespace quarn::vec::log
