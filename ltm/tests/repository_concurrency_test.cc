// Concurrent use of the store database: a second connection on the same file (WAL readers
// beside a writer, the busy timeout), and several threads sharing one repository.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ltm/src/repository/memory_repository.h"
#include "ltm/tests/repository_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::make_record;
using test_support::RawDb;

// The fixture's raw connection serves as the second connection where a test needs one.
using RepositoryConcurrencyTest = test_support::RepositoryFixture;

TEST_F(RepositoryConcurrencyTest, WalReadersProceedBesideAWriter) {
  ASSERT_TRUE(repo_->insert_memory(make_record("r1"), std::nullopt, 1).has_value());

  // Another connection reads inside a transaction while the repository writes.
  RawDb& reader = *raw_;
  ASSERT_EQ(reader.exec("BEGIN"), "");
  EXPECT_EQ(reader.value("SELECT count(*) FROM memories"), "1");
  ASSERT_TRUE(repo_->insert_memory(make_record("r2"), "op", 2).has_value());
  EXPECT_EQ(reader.value("SELECT count(*) FROM memories"), "1");  // its snapshot
  ASSERT_EQ(reader.exec("COMMIT"), "");
  EXPECT_EQ(reader.value("SELECT count(*) FROM memories"), "2");

  // Another connection writes (uncommitted) while the repository reads.
  RawDb writer(dir_.db());
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE; DELETE FROM memories WHERE id = 'r1'"), "");
  auto record = repo_->get_memory_by_id("r1");
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_TRUE(record->has_value());
  auto counts = repo_->store_counts();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->total_active_records, 2U);
  ASSERT_EQ(writer.exec("COMMIT"), "");
  EXPECT_EQ(*repo_->get_memory_by_id("r1"), std::nullopt);
}

TEST_F(RepositoryConcurrencyTest, WriterWaitsForAnotherConnectionsWriteLock) {
  RawDb& other = *raw_;
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");

  Result<void> inserted;
  std::thread writer([&] { inserted = repo_->insert_memory(make_record("r1"), "op", 1); });
  // Release the lock well within the busy timeout; the insert then goes through.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(other.exec("COMMIT"), "");
  writer.join();
  ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
  EXPECT_EQ(other.value("SELECT id FROM memories"), "r1");
}

TEST_F(RepositoryConcurrencyTest, LockHeldPastTheBusyTimeoutIsADatabaseError) {
  RawDb& other = *raw_;
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  auto inserted = repo_->insert_memory(make_record("r1"), "op", 1);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().display(),
            "[DATABASE_ERROR] Database error: Failed to insert memory: database is locked");
  ASSERT_EQ(other.exec("COMMIT"), "");
  // The failed transaction was rolled back and the connection is usable again.
  EXPECT_EQ(other.value("SELECT count(*) FROM memories"), "0");
  EXPECT_EQ(other.value("SELECT count(*) FROM operations"), "0");
  EXPECT_TRUE(repo_->insert_memory(make_record("r1"), "op", 1).has_value());
}

TEST_F(RepositoryConcurrencyTest, ThreadsShareOneRepository) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  const MemoryScope scope{"t1", "n1", std::nullopt, std::nullopt};
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread && failures[t].empty(); ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto step = [&](const Result<void>& r) {
          if (!r && failures[t].empty()) failures[t] = r.error().display();
        };
        step(repo_->insert_memory(make_record(id, "shared words " + id), "op-" + id, i));
        auto got = repo_->get_memory(scope, id);
        if (!got || !got->has_value()) failures[t] = "lost " + id;
        if (!repo_->lexical_candidates(scope, "shared", {}, 5)) failures[t] = "fts failed";
        if (i % 2 == 0) step(repo_->mark_operation_applied("op-" + id, i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  auto counts = repo_->store_counts();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->total_active_records, std::uint64_t{kThreads * kPerThread});
  EXPECT_EQ(counts->pending_operations_count, std::uint64_t{kThreads * kPerThread / 2});
}

}  // namespace
}  // namespace quarn::ltm
