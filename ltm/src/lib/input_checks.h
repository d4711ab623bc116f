// The input checks a store applies before it touches storage. Each runs its steps in a fixed
// order and returns the first failure; none has side effects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ltm/src/lib/error.h"

namespace quarn::ltm {

// remember (also each record of a batch):
//   content blank                      -> InvalidInput "content cannot be empty"
//   embedding.size() != dimensions     -> DimensionMismatch(dimensions, embedding.size())
//   importance outside [0, 1] or NaN   -> InvalidInput "importance must be between 0.0 and 1.0"
[[nodiscard]] Result<void> check_remember(std::string_view content,
                                          std::span<const float> embedding, float importance,
                                          std::uint64_t dimensions);

// update; absent optional inputs are not checked:
//   id blank                           -> InvalidInput "id cannot be empty"
//   content given and blank            -> InvalidInput "content cannot be empty"
//   embedding given, wrong length      -> DimensionMismatch
//   importance given, outside [0, 1]   -> InvalidInput "importance must be between 0.0 and 1.0"
[[nodiscard]] Result<void> check_update(std::string_view id,
                                        std::optional<std::string_view> content,
                                        std::optional<std::span<const float>> embedding,
                                        std::optional<float> importance,
                                        std::uint64_t dimensions);

// recall:
//   limit 0                            -> InvalidInput "limit must be greater than 0"
//   query embedding of wrong length    -> DimensionMismatch
//   mmr_lambda given, outside [0, 1]   -> InvalidInput "mmr_lambda must be between 0.0 and 1.0"
[[nodiscard]] Result<void> check_recall(std::uint64_t limit,
                                        std::span<const float> query_embedding,
                                        std::optional<float> mmr_lambda,
                                        std::uint64_t dimensions);

}  // namespace quarn::ltm
