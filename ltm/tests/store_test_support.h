// Shared helpers of the index adapter and store tests: reproducible embeddings, error display
// of results, and a store opened in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/src/lib/scope.h"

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

template <typename T>
std::string display(const Result<T>& r) {
  return r ? "ok" : r.error().display();
}

inline MemoryScope scope_of(const std::string& tenant, const std::string& name_space) {
  return MemoryScope{tenant, name_space, std::nullopt, std::nullopt};
}

inline std::shared_ptr<MemoryStore> open_store(const std::filesystem::path& path,
                                               std::uint64_t dims) {
  auto config = MemoryConfig::build(path, dims, std::string("test-model"));
  EXPECT_TRUE(config.has_value());
  auto store = MemoryStore::open(*config);
  EXPECT_TRUE(store.has_value()) << store.error().display();
  return store ? *store : nullptr;
}

}  // namespace quarn::ltm::test_support
