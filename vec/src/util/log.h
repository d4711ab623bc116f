// A small logging facade for the engine's diagnostic lines. Each line has a level and a
// target (the component that wrote it, e.g. "quarn_core::concurrent"). The level starts at
// Off, so a library user sees nothing unless they turn logging on; a sink can be installed to
// route lines elsewhere (tests capture them this way). Without a sink, enabled lines go to
// stderr as "[LEVEL target] message".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace quarn::vec::log {

// Ordered by verbosity: a line is emitted when its level is at or below the current level.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// Targets used by the engine.
inline constexpr std::string_view kConcurrent = "quarn_core::concurrent";
inline constexpr std::string_view kWal = "quarn_core::storage::wal";

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Sets the most verbose level that is emitted. Off (the default) emits nothing.
void set_level(Level level) noexcept;
[[nodiscard]] Level level() noexcept;
// True if a line at `level` would be emitted; lets callers skip building costly messages.
[[nodiscard]] bool enabled(Level level) noexcept;

// Installs `sink` for every later line; an empty function restores the stderr sink.
// The sink may be called from any thread, one line at a time.
void set_sink(Sink sink);

// Emits one line if `level` is enabled. Never fails.
void write(Level level, std::string_view target, std::string_view message) noexcept;
inline void warn(std::string_view target, std::string_view message) noexcept {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) noexcept {
  write(Level::Info, target, message);
}

// Text form of a level: "ERROR", "WARN", "INFO", "DEBUG" ("OFF" for Off).
[[nodiscard]] std::string_view level_name(Level level) noexcept;

}  // namespace quarn::vec::log
