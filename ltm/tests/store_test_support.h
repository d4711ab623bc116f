// Shared helpers of the index adapter and store tests: reproducible embeddings, remember
// requests, a store opened in a temporary directory, and a fixture holding one for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ltm/src/index_adapter/vector_index.h"
#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/src/lib/scope.h"
#include "ltm/tests/repository_test_support.h"

namespace quarn::ltm::test_support {

// A reproducible vector of `dims` values drawn from a normal distribution seeded by `seed`.
// Distinct seeds give vectors far apart, so a query equal to one finds it first.
inline std::vector<float> random_vector(std::uint64_t seed, std::size_t dims) {
  std::mt19937_64 rng(seed * 7919 + 17);
  std::normal_distribution<float> normal(0.0F, 1.0F);
  std::vector<float> v(dims);
  for (float& x : v) x = normal(rng);
  return v;
}

inline MemoryScope scope_of(const std::string& tenant, const std::string& name_space) {
  return MemoryScope{tenant, name_space, std::nullopt, std::nullopt};
}

// A request to remember `content` with `embedding` in `scope`; every other field at its default.
inline RememberRequest remember_request(MemoryScope scope, std::string content,
                                        std::vector<float> embedding, MetadataMap metadata = {}) {
  RememberRequest r;
  r.scope = std::move(scope);
  r.content = std::move(content);
  r.embedding = std::move(embedding);
  r.metadata = std::move(metadata);
  return r;
}

// The store at `path` (created if missing) with embeddings of `dims` from "test-model"; null,
// with a test failure, if it does not open.
inline std::shared_ptr<MemoryStore> open_store(const std::filesystem::path& path,
                                               std::uint64_t dims) {
  auto config = MemoryConfig::build(path, dims, std::string("test-model"));
  EXPECT_TRUE(config.has_value());
  auto store = MemoryStore::open(*config);
  EXPECT_TRUE(store.has_value()) << store.error().display();
  return store ? *store : nullptr;
}

// A store of `Dims`-dimension embeddings opened for each test at store_dir(), inside a fresh
// temporary directory root() where the test can put other stores, backups and stray files;
// the whole directory is removed after the test, the store closed first.
template <std::uint64_t Dims>
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(store_dir(), Dims);
    ASSERT_NE(store_, nullptr);
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path store_dir() const { return dir_.path() / "store"; }

  // Remembers `request` in the test's store; its id, or "" with a test failure.
  std::string remember(RememberRequest request) {
    auto id = store_->remember(std::move(request));
    EXPECT_TRUE(id.has_value()) << display(id);
    return id.value_or("");
  }

  TempDir dir_;
  std::shared_ptr<MemoryStore> store_;
};

// A VectorIndex that passes every call on to another; tests override the calls they intercept.
class ForwardingIndex : public VectorIndex {
 public:
  explicit ForwardingIndex(std::shared_ptr<VectorIndex> inner) : inner_(std::move(inner)) {}

  Result<void> insert(std::string_view id, std::span<const float> e) override {
    return inner_->insert(id, e);
  }
  Result<void> insert_in_scope(std::string_view scope, std::string_view id,
                               std::span<const float> e) override {
    return inner_->insert_in_scope(scope, id, e);
  }
  Result<void> insert_batch(std::span<const VectorEntry> entries) override {
    return inner_->insert_batch(entries);
  }
  Result<void> delete_(std::string_view id) override { return inner_->delete_(id); }
  Result<void> delete_batch(std::span<const std::string> ids) override {
    return inner_->delete_batch(ids);
  }
  Result<std::vector<VectorHit>> search(std::span<const float> q, std::uint64_t k) override {
    return inner_->search(q, k);
  }
  Result<std::vector<VectorHit>> search_in_scope(std::string_view scope,
                                                 std::span<const float> q,
                                                 std::uint64_t k) override {
    return inner_->search_in_scope(scope, q, k);
  }
  Result<void> rebuild(const RecordLoader& load) override { return inner_->rebuild(load); }
  bool is_healthy() const override { return inner_->is_healthy(); }
  Result<void> backup(const std::filesystem::path& target) override {
    return inner_->backup(target);
  }

 protected:
  std::shared_ptr<VectorIndex> inner_;
};

}  // namespace quarn::ltm::test_support
