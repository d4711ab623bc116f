// IndexAdapter on a real engine: id mapping, tombstones, de-duplicated search, rebuild, the
// dimension checks and the engine's errors as the adapter reports them.
#include "ltm/src/index_adapter/index_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ltm/tests/repository_test_support.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::random_vector;
using test_support::TempDir;

constexpr std::uint64_t kDims = 4;

// A unit vector at `angle` radians in the first plane: cosine distance grows with the angle,
// so the engine's order of hits is known.
std::vector<float> at_angle(double angle) {
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0F, 0.0F};
}

std::shared_ptr<IndexAdapter> in_memory_adapter(std::uint64_t dims = kDims) {
  auto adapter = IndexAdapter::open(dims, vec::Metric::Cosine, std::nullopt);
  EXPECT_TRUE(adapter.has_value()) << adapter.error().display();
  return *adapter;
}

std::vector<std::string> ids_of(const Result<std::vector<VectorHit>>& hits) {
  std::vector<std::string> out;
  if (!hits) return {hits.error().display()};
  for (const VectorHit& hit : *hits) out.push_back(hit.id);
  return out;
}

MemoryRecord record_with(std::string id, std::vector<float> embedding) {
  MemoryRecord r;
  r.id = std::move(id);
  r.embedding = std::move(embedding);
  return r;
}

TEST(IndexAdapterTest, SearchSkipsTombstonesAndRepeatsInEngineOrder) {
  auto adapter = in_memory_adapter();
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(display(adapter->insert("m" + std::to_string(i), at_angle(0.05 * i))), "ok");
  }
  // Second vectors for m0 and m2: both lead back to their memory, which counts once, at the
  // place of its nearest vector.
  ASSERT_EQ(display(adapter->insert("m0", at_angle(0.025))), "ok");
  ASSERT_EQ(display(adapter->insert("m2", at_angle(0.06))), "ok");
  const std::vector<std::string> gone = {"m1", "m3"};
  ASSERT_EQ(display(adapter->delete_batch(gone)), "ok");
  ASSERT_EQ(display(adapter->delete_("m4")), "ok");

  auto hits = adapter->search(at_angle(0.0), 5);
  EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"m0", "m2", "m5", "m6", "m7"}));
  ASSERT_TRUE(hits.has_value());
  EXPECT_NEAR((*hits)[1].distance, 1.0 - std::cos(0.06), 1e-5);
  EXPECT_EQ(adapter->vector_id_of("m0"), 1U);
  EXPECT_EQ(adapter->vector_id_of("m2"), 3U);
  EXPECT_EQ(adapter->engine_vector_count(), 32U);

  // k larger than what is live: every live memory once.
  auto all = adapter->search(at_angle(0.0), 100);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 27U);
}

TEST(IndexAdapterTest, DeleteHidesUntilInsertedAgain) {
  auto adapter = in_memory_adapter();
  ASSERT_EQ(display(adapter->insert("a", at_angle(0.0))), "ok");
  ASSERT_EQ(display(adapter->insert("b", at_angle(1.0))), "ok");
  ASSERT_EQ(display(adapter->delete_("a")), "ok");
  EXPECT_EQ(ids_of(adapter->search(at_angle(0.0), 2)), (std::vector<std::string>{"b"}));
  ASSERT_EQ(display(adapter->insert("a", at_angle(0.0))), "ok");
  EXPECT_EQ(ids_of(adapter->search(at_angle(0.0), 2)), (std::vector<std::string>{"a", "b"}));
  // An id never inserted can be deleted all the same.
  EXPECT_EQ(display(adapter->delete_("never")), "ok");
  EXPECT_TRUE(adapter->is_healthy());
}

TEST(IndexAdapterTest, LengthChecksComeFirstAndChangeNothing) {
  auto adapter = in_memory_adapter();
  const std::vector<float> good = at_angle(0.0);
  const std::vector<float> short_vector(3, 1.0F);
  const std::vector<VectorEntry> batch = {{"first", good}, {"second", short_vector}};
  struct Case {
    const char* name;
    std::string result;
  };
  const Case cases[] = {
      {"insert", display(adapter->insert("x", short_vector))},
      {"insert_batch", display(adapter->insert_batch(batch))},
      {"search", display(adapter->search(std::vector<float>(5, 1.0F), 3))},
  };
  const std::string expected[] = {
      "[DIMENSION_MISMATCH] Dimension mismatch: expected 4, got 3",
      "[DIMENSION_MISMATCH] Dimension mismatch: expected 4, got 3",
      "[DIMENSION_MISMATCH] Dimension mismatch: expected 4, got 5",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, expected[i]) << cases[i].name;
  }
  EXPECT_EQ(adapter->vector_id_of("x"), std::nullopt);
  EXPECT_EQ(adapter->vector_id_of("first"), std::nullopt);
  EXPECT_EQ(adapter->engine_vector_count(), 0U);
  EXPECT_EQ(ids_of(adapter->search(good, 3)), std::vector<std::string>{});
}

TEST(IndexAdapterTest, RebuildRenumbersSkipsWrongLengthsAndForgetsTombstones) {
  auto adapter = in_memory_adapter();
  ASSERT_EQ(display(adapter->insert("old", at_angle(0.2))), "ok");
  ASSERT_EQ(display(adapter->insert("r3", at_angle(0.4))), "ok");
  ASSERT_EQ(display(adapter->delete_("r3")), "ok");

  const std::vector<MemoryRecord> records = {
      record_with("r1", at_angle(0.0)),
      record_with("r2", std::vector<float>(kDims - 1, 1.0F)),
      record_with("r3", at_angle(0.4)),
  };
  ASSERT_EQ(display(adapter->rebuild_from(records)), "ok");
  EXPECT_EQ(adapter->vector_id_of("r1"), 1U);
  EXPECT_EQ(adapter->vector_id_of("r2"), std::nullopt);
  EXPECT_EQ(adapter->vector_id_of("r3"), 2U);
  EXPECT_EQ(adapter->vector_id_of("old"), std::nullopt);
  EXPECT_EQ(ids_of(adapter->search(at_angle(0.0), 10)), (std::vector<std::string>{"r1", "r3"}));
  // New ids continue after the rebuilt ones.
  ASSERT_EQ(display(adapter->insert("new", at_angle(0.1))), "ok");
  EXPECT_EQ(adapter->vector_id_of("new"), 3U);

  // A failing loader leaves everything as it was.
  auto failed = adapter->rebuild([]() -> Result<std::vector<MemoryRecord>> {
    return std::unexpected(MemoryError::database_error("disk on fire"));
  });
  EXPECT_EQ(display(failed), "[DATABASE_ERROR] Database error: disk on fire");
  EXPECT_EQ(ids_of(adapter->search(at_angle(0.0), 10)),
            (std::vector<std::string>{"r1", "new", "r3"}));
  ASSERT_EQ(display(adapter->insert("after", at_angle(2.0))), "ok");
  EXPECT_EQ(adapter->vector_id_of("after"), 4U);
}

TEST(IndexAdapterTest, OpensOnTheStoreFilesAndReportsEngineFailures) {
  TempDir dir;
  {
    auto adapter = IndexAdapter::open(kDims, vec::Metric::Cosine, dir.path());
    ASSERT_TRUE(adapter.has_value()) << adapter.error().display();
    ASSERT_EQ(display((*adapter)->insert("a", at_angle(0.0))), "ok");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "index.wal"));
    // The persistent engine's segments go into the backup; the target's parents are created.
    ASSERT_EQ(display((*adapter)->backup(dir.path() / "backup" / "deep")), "ok");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "backup" / "deep" / "manifest.idx"));
  }
  {
    // Vectors the engine replays from its log are not mapped: nothing is found until a
    // rebuild or insert maps them.
    auto adapter = IndexAdapter::open(kDims, vec::Metric::Cosine, dir.path());
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(ids_of((*adapter)->search(at_angle(0.0), 3)), std::vector<std::string>{});
    // After a rebuild the engine lives in memory: a backup only creates the target.
    ASSERT_EQ(display((*adapter)->rebuild_from({})), "ok");
    ASSERT_EQ(display((*adapter)->backup(dir.path() / "backup2")), "ok");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "backup2"));
  }

  TempDir broken;
  std::filesystem::create_directory(broken.path() / "index.wal");
  auto adapter = IndexAdapter::open(kDims, vec::Metric::Cosine, broken.path());
  ASSERT_FALSE(adapter.has_value());
  EXPECT_EQ(adapter.error().code, ErrorCode::DatabaseError);
  EXPECT_EQ(adapter.error().display().rfind(
                "[DATABASE_ERROR] Database error: Failed to create QuarnIndex: ", 0),
            0U)
      << adapter.error().display();
}

}  // namespace
}  // namespace quarn::ltm
