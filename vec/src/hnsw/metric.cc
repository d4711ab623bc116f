// Metric name parsing: the only place that turns text into a Metric.
#include "vec/src/hnsw/metric.h"

namespace quarn::vec {

std::expected<Metric, std::string> parse_metric(std::string_view name) {
  if (name == "l2" || name == "L2") return Metric::L2;
  if (name == "cosine" || name == "Cosine") return Metric::Cosine;
  if (name == "dot" || name == "Dot") return Metric::Dot;
  return std::unexpected("unknown metric: " + std::string(name));
}

}  // namespace quarn::vec
