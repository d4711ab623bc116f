// Compactor: the background thread "quarn-compactor" of an index. It ticks every 50 ms and
// runs its check on every 100th tick (about every 5 s); the check decides whether to seal.
// Stopping wakes the thread at once, so an index shuts down within one tick even when idle,
// or after the seal in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::vec {

class Compactor {
 public:
  static constexpr std::chrono::milliseconds kTick{50};
  static constexpr std::uint64_t kTicksPerCheck = 100;

  // Starts the thread. `check` runs on it, never concurrently with itself. Fails (with the
  // system's text) when the thread cannot be created.
  [[nodiscard]] static std::expected<std::unique_ptr<Compactor>, std::string> start(
      std::function<void()> check, std::chrono::milliseconds tick = kTick,
      std::uint64_t ticks_per_check = kTicksPerCheck);

  // Stops and joins the thread.
  ~Compactor();
  Compactor(const Compactor&) = delete;
  Compactor& operator=(const Compactor&) = delete;

  // Asks the thread to end and waits for it (idempotent).
  void stop();

 private:
  Compactor(std::function<void()> check, std::chrono::milliseconds tick,
            std::uint64_t ticks_per_check);
  void run();

  std::function<void()> check_;
  std::chrono::milliseconds tick_;
  std::uint64_t ticks_per_check_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = true;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace quarn::vec
