// The one rule by which SQL-layer failures become store errors: DATABASE_ERROR with the failed
// step's context text followed by the SQL layer's own text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ltm/src/lib/error.h"

namespace quarn::ltm {

// `context` is the step's message up to its placeholder, e.g. "Failed to insert memory: ".
[[nodiscard]] inline std::unexpected<MemoryError> database_failure(std::string_view context,
                                                                   std::string_view sql_error) {
  std::string message(context);
  message += sql_error;
  return std::unexpected(MemoryError::database_error(std::move(message)));
}

}  // namespace quarn::ltm
