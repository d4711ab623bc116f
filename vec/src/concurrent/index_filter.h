// Metadata attached to vectors of the in-memory index, and the filter language over it.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::vec {

// Key/value text pairs recorded for one vector, in the caller's order.
using IndexMetadata = std::vector<std::pair<std::string, std::string>>;

struct IndexFilter;

// key == value
struct FilterEq {
  std::string key;
  std::string value;
};
// key is one of values (an empty list matches nothing)
struct FilterIn {
  std::string key;
  std::vector<std::string> values;
};
// every node holds (an empty list matches nothing)
struct FilterAnd {
  std::vector<IndexFilter> nodes;
};

struct IndexFilter {
  std::variant<FilterEq, FilterIn, FilterAnd> node;
};

}  // namespace quarn::vec
