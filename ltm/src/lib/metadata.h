// MetadataMap: caller metadata, key to JSON scalar. Integers, unsigned integers, floats,
// booleans and strings stay distinct kinds: an integer never equals a float.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

namespace quarn::ltm {

// A JSON value that is not a scalar (null, array, object) found in stored maps, kept as its
// compact JSON text so that it round-trips.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

using MetadataValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, RawJson>;
using MetadataMap = std::unordered_map<std::string, MetadataValue>;

}  // namespace quarn::ltm
