// SqlResult: the outcome of one call into SQLite. The error is the SQL layer's own text; the
// repository wraps it in a MemoryError with the context of the failed step.
#pragma once

#include <expected>
#include <string>

namespace quarn::ltm {

template <typename T>
using SqlResult = std::expected<T, std::string>;

}  // namespace quarn::ltm
