// The id of a stored vector and a search hit: shared by the graph, the index and its callers.
#pragma once

#include <cstdint>

namespace quarn::vec {

// Unsigned 64-bit id of a stored vector. Automatic ids start at 1.
using VectorId = std::uint64_t;

// One search result: the vector's id and its distance to the query (lower is closer).
struct SearchHit {
  VectorId id;
  float distance;
};

}  // namespace quarn::vec
