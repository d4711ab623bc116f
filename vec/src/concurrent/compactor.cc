// Compactor: the tick loop and the thread's life.
#include "vec/src/concurrent/compactor.h"

#include <pthread.h>

#include <system_error>

namespace quarn::vec {

Compactor::Compactor(std::function<void()> check, std::chrono::milliseconds tick,
                     std::uint64_t ticks_per_check)
    : check_(std::move(check)), tick_(tick), ticks_per_check_(ticks_per_check) {}

std::expected<std::unique_ptr<Compactor>, std::string> Compactor::start(
    std::function<void()> check, std::chrono::milliseconds tick, std::uint64_t ticks_per_check) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Compactor> c(new Compactor(std::move(check), tick, ticks_per_check));
  try {
    // The thread holds a raw pointer, which stays valid because the destructor joins the thread
    // before any member is destroyed.
    c->thread_ = std::thread([raw = c.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the compactor thread: ") + e.what());
  }
  return c;
}

Compactor::~Compactor() { stop(); }

// Idempotent: a second call finds the thread no longer joinable and skips the join.
void Compactor::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the waiting predicate cannot miss it between its check and its sleep.
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Compactor::run() {
  ::pthread_setname_np(::pthread_self(), "quarn-compactor");
  std::uint64_t ticks = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Returns true once stopped, even before the first wait, and false on each tick timeout.
    if (wake_.wait_for(lock, tick_, [this] { return !running_; })) return;
    // With 100 ticks per check, check_ runs on ticks 100, 200 and so on.
    if (++ticks % ticks_per_check_ != 0) continue;
    // Unlocked during check_ so stop can clear running_ at once; stop's join still waits for the
    // check to finish.
    lock.unlock();
    check_();
    lock.lock();
  }
}

}  // namespace quarn::vec
