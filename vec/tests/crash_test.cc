// Crash safety on real processes: a child process inserts (single inserts and batches, with
// seals running) and is killed with SIGKILL at a random moment. Every insert it saw succeed
// must be found, with its own vector, when the index is opened again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vec/src/concurrent/quarn_index.h"
#include "vec/tests/persist_test_util.h"

namespace quarn::vec {
namespace {

using testing::TempDir;

constexpr std::uint64_t kDims = 4;

// Seeds stay below 2^24, so every component is an exact float and seeds never collide.
std::vector<float> vec_for(std::uint32_t seed) {
  return {static_cast<float>(seed), static_cast<float>(seed % 5), 0.5f, -1.0f};
}

struct Ack {
  std::uint64_t id;
  std::uint64_t seed;
};

// The child: inserts until killed and reports each acknowledged (id, seed) through `fd`, one
// 16-byte write each (atomic on a pipe).
[[noreturn]] void run_child(const std::filesystem::path& dir, std::uint32_t round, int fd) {
  auto opened = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir);
  if (!opened) ::_exit(3);
  QuarnIndex& index = **opened;
  auto report = [fd](std::uint64_t id, std::uint64_t seed) {
    const Ack ack{id, seed};
    if (::write(fd, &ack, sizeof ack) != sizeof ack) ::_exit(4);
  };
  const std::uint32_t base = round * 200000;
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t seed = base + t * 50000 + i;
        if (auto id = index.insert(vec_for(seed), {})) report(*id, seed);
      }
    });
  }
  threads.emplace_back([&] {
    for (std::uint32_t i = 0;; i += 25) {
      std::vector<std::vector<float>> batch;
      for (std::uint32_t j = 0; j < 25; ++j) batch.push_back(vec_for(base + 100000 + i + j));
      if (auto ids = index.insert_batch(batch, nullptr))
        for (std::uint32_t j = 0; j < 25; ++j) report((*ids)[j], base + 100000 + i + j);
    }
  });
  threads.emplace_back([&] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      index.flush();
    }
  });
  for (auto& th : threads) th.join();
  ::_exit(0);
}

void read_acks(int fd, std::vector<Ack>& acks, std::string& partial) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    partial.append(buf, static_cast<std::size_t>(n));
    while (partial.size() >= sizeof(Ack)) {
      Ack a;
      std::memcpy(&a, partial.data(), sizeof a);
      acks.push_back(a);
      partial.erase(0, sizeof a);
    }
  }
}

TEST(Crash, EveryAcknowledgedInsertSurvivesSigkill) {
  TempDir dir;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> run_ms(30, 250);
  std::vector<Ack> acks;
  for (std::uint32_t round = 1; round <= 6; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_child(dir.path(), round, fds[1]);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string partial;
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_ms(rng));
    while (std::chrono::steady_clock::now() < kill_at) {
      pollfd p{fds[0], POLLIN, 0};
      ::poll(&p, 1, 5);
      read_acks(fds[0], acks, partial);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    ::fcntl(fds[0], F_SETFL, 0);
    read_acks(fds[0], acks, partial);
    ::close(fds[0]);
    ASSERT_TRUE(partial.empty());

    auto index = QuarnIndex::open(kDims, Metric::L2, dir / "index.wal", dir.path());
    ASSERT_TRUE(index) << "round " << round << ": " << index.error().to_string();
    (*index)->flush();  // all into segments: searches become exhaustive, hence exact
    std::size_t missing = 0;
    for (const Ack& a : acks) {
      auto hits = (*index)->search(vec_for(static_cast<std::uint32_t>(a.seed)), 1, nullptr);
      ASSERT_TRUE(hits);
      if (hits->empty() || hits->front().id != a.id || hits->front().distance != 0.0f) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "round " << round << " of " << acks.size() << " acknowledged";
  }
  EXPECT_FALSE(acks.empty());
}

}  // namespace
}  // namespace quarn::vec
