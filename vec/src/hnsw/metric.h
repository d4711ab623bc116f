// Metric kinds of the vector engine and their accepted names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn::vec {

// One byte stored with every shard. Lower distances are closer under every metric.
enum class Metric : std::uint8_t { L2 = 0, Cosine = 1, Dot = 2 };

// Exact, byte-wise match of "l2"/"L2", "cosine"/"Cosine", "dot"/"Dot".
// Fails with "unknown metric: " followed by the text exactly as given.
[[nodiscard]] std::expected<Metric, std::string> parse_metric(std::string_view name);

}  // namespace quarn::vec
