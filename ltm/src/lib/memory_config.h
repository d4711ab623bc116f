// MemoryConfig: the settings one store is opened with. Built through MemoryConfigBuilder, whose
// build() applies the configuration checks in a fixed order and reports the first failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "ltm/src/lib/error.h"

namespace quarn::ltm {

struct MemoryConfig {
  static constexpr std::uint64_t kDefaultMaxRecallLimit = 100;

  std::filesystem::path path;  // the store directory
  std::uint64_t dimensions = 0;
  std::string embedding_model;  // stored as given (untrimmed)
  std::uint64_t max_recall_limit = kDefaultMaxRecallLimit;

  // Checks, in order, each an InvalidInput:
  //   dimensions unset  -> "MemoryConfig: embedding dimensions must be specified"
  //   dimensions 0      -> "MemoryConfig: dimensions must be greater than 0"
  //   model unset       -> "MemoryConfig: embedding_model must be specified"
  //   model blank       -> "MemoryConfig: embedding_model cannot be empty"
  // Any max_recall_limit is accepted, 0 included.
  [[nodiscard]] static Result<MemoryConfig> build(std::filesystem::path path,
                                                  std::optional<std::uint64_t> dimensions,
                                                  std::optional<std::string> embedding_model,
                                                  std::uint64_t max_recall_limit =
                                                      kDefaultMaxRecallLimit);
};

// Collects the four inputs of a MemoryConfig; build() runs MemoryConfig::build.
class MemoryConfigBuilder {
 public:
  explicit MemoryConfigBuilder(std::filesystem::path path) : path_(std::move(path)) {}

  MemoryConfigBuilder& dimensions(std::uint64_t value) {
    dimensions_ = value;
    return *this;
  }
  MemoryConfigBuilder& embedding_model(std::string value) {
    embedding_model_ = std::move(value);
    return *this;
  }
  MemoryConfigBuilder& max_recall_limit(std::uint64_t value) {
    max_recall_limit_ = value;
    return *this;
  }

  [[nodiscard]] Result<MemoryConfig> build() const {
    return MemoryConfig::build(path_, dimensions_, embedding_model_, max_recall_limit_);
  }

 private:
  std::filesystem::path path_;
  std::optional<std::uint64_t> dimensions_;
  std::optional<std::string> embedding_model_;
  std::uint64_t max_recall_limit_ = MemoryConfig::kDefaultMaxRecallLimit;
};

}  // namespace quarn::ltm
