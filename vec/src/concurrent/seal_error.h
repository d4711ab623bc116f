// The error of a failed seal: whichever step failed, with that step's own error and text.
// Seals run in the background or under flush, so this only ever reaches the diagnostic log.
#pragma once

#include <string>
#include <variant>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/storage/segments/manifest_error.h"
#include "vec/src/storage/segments/segment_error.h"

namespace quarn::vec {

struct SealError {
  std::variant<SegmentError, ManifestError, WalError> kind;

  // The failed step's text, unchanged.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace quarn::vec
