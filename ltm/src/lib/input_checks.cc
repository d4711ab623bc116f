// Input checks of remember, update and recall. The order of the steps is part of the contract:
// callers and tests rely on which failure is reported when several inputs are wrong.
#include "ltm/src/lib/input_checks.h"

#include "ltm/src/lib/white_space.h"

namespace quarn::ltm {

namespace {

// NaN compares false both ways, so it fails this test as it must.
bool in_unit_range(float value) { return value >= 0.0F && value <= 1.0F; }

Result<void> check_dimensions(std::span<const float> embedding, std::uint64_t dimensions) {
  if (embedding.size() != dimensions) {
    return std::unexpected(MemoryError::dimension_mismatch(dimensions, embedding.size()));
  }
  return {};
}

Result<void> invalid(const char* message) {
  return std::unexpected(MemoryError::invalid_input(message));
}

}  // namespace

Result<void> check_remember(std::string_view content, std::span<const float> embedding,
                            float importance, std::uint64_t dimensions) {
  if (is_blank(content)) return invalid("content cannot be empty");
  if (auto dims = check_dimensions(embedding, dimensions); !dims) return dims;
  if (!in_unit_range(importance)) return invalid("importance must be between 0.0 and 1.0");
  return {};
}

Result<void> check_update(std::string_view id, std::optional<std::string_view> content,
                          std::optional<std::span<const float>> embedding,
                          std::optional<float> importance, std::uint64_t dimensions) {
  if (is_blank(id)) return invalid("id cannot be empty");
  if (content && is_blank(*content)) return invalid("content cannot be empty");
  if (embedding) {
    if (auto dims = check_dimensions(*embedding, dimensions); !dims) return dims;
  }
  if (importance && !in_unit_range(*importance)) {
    return invalid("importance must be between 0.0 and 1.0");
  }
  return {};
}

Result<void> check_recall(std::uint64_t limit, std::span<const float> query_embedding,
                          std::optional<float> mmr_lambda, std::uint64_t dimensions) {
  if (limit == 0) return invalid("limit must be greater than 0");
  if (auto dims = check_dimensions(query_embedding, dimensions); !dims) return dims;
  if (mmr_lambda && !in_unit_range(*mmr_lambda)) {
    return invalid("mmr_lambda must be between 0.0 and 1.0");
  }
  return {};
}

}  // namespace quarn::ltm
