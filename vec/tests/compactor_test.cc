// The compactor thread: it runs its check on the n-th tick, under its own name, and stops
// promptly even while idle.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vec/src/concurrent/compactor.h"

namespace quarn::vec {
namespace {

TEST(Compactor, ChecksOnItsOwnNamedThreadUntilStopped) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> names;
  auto compactor = Compactor::start(
      [&] {
        char name[32] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        std::lock_guard lock(m);
        names.emplace_back(name);
        cv.notify_all();
      },
      std::chrono::milliseconds(1), 3);
  ASSERT_TRUE(compactor);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return names.size() >= 3; });
  }
  (*compactor)->stop();
  std::lock_guard lock(m);
  for (const auto& n : names) EXPECT_EQ(n, "quarn-compactor");
}

TEST(Compactor, StopWakesAnIdleThreadWithoutWaitingForTheNextCheck) {
  // A check due only after a million ticks of one hour: stopping must not wait for it.
  int checks = 0;
  auto compactor = Compactor::start([&] { ++checks; }, std::chrono::hours(1), 1000000);
  ASSERT_TRUE(compactor);
  compactor->reset();
  EXPECT_EQ(checks, 0);
}

}  // namespace
}  // namespace quarn::vec
