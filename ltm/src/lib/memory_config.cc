// The configuration checks of a store, applied in a fixed order so the first failing input is
// the one reported.
#include "ltm/src/lib/memory_config.h"

#include <utility>

#include "ltm/src/lib/white_space.h"

namespace quarn::ltm {

// The inputs are optionals so that "never set" and "set to 0 or blank" give different messages.
// Dimensions are checked before the model. A builder given neither therefore reports only
// "embedding dimensions must be specified".
Result<MemoryConfig> MemoryConfig::build(std::filesystem::path path,
                                         std::optional<std::uint64_t> dimensions,
                                         std::optional<std::string> embedding_model,
                                         std::uint64_t max_recall_limit) {
  if (!dimensions) {
    return std::unexpected(
        MemoryError::invalid_input("MemoryConfig: embedding dimensions must be specified"));
  }
  if (*dimensions == 0) {
    return std::unexpected(
        MemoryError::invalid_input("MemoryConfig: dimensions must be greater than 0"));
  }
  if (!embedding_model) {
    return std::unexpected(
        MemoryError::invalid_input("MemoryConfig: embedding_model must be specified"));
  }
  // Blank text (per is_blank) is rejected, but the model is kept untrimmed. A model such as " m "
  // is stored exactly as given.
  if (is_blank(*embedding_model)) {
    return std::unexpected(
        MemoryError::invalid_input("MemoryConfig: embedding_model cannot be empty"));
  }
  MemoryConfig config;
  config.path = std::move(path);
  config.dimensions = *dimensions;
  config.embedding_model = std::move(*embedding_model);
  // Copied with no check at all, so 0 is kept as it is.
  config.max_recall_limit = max_recall_limit;
  return config;
}

}  // namespace quarn::ltm
