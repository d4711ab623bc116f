// Display texts of SegmentError, built here and nowhere else.
#include "vec/src/storage/segments/segment_error.h"

#include "vec/src/storage/posix_file.h"

namespace quarn::vec {

// Turns an errno value into the Io kind. Its message is whatever storage::errno_text gives for
// that number.
SegmentError SegmentError::io_errno(int err) { return io(storage::errno_text(err)); }

std::string SegmentError::to_string() const {
  struct Visitor {
    std::string operator()(const BadMagic&) const { return "invalid magic bytes"; }
    std::string operator()(const UnsupportedVersion& v) const {
      return "unsupported version " + std::to_string(v.found);
    }
    std::string operator()(const Io& e) const { return "I/O error: " + e.message; }
    std::string operator()(const Truncated&) const { return "file too small"; }
    std::string operator()(const DimensionMismatch&) const { return "dimension mismatch"; }
  };
  // std::visit picks the overload for the alternative that `kind` currently holds. Only
  // UnsupportedVersion and Io add data to the text; for example, version 7 gives "unsupported
  // version 7".
  return std::visit(Visitor{}, kind);
}

}  // namespace quarn::vec
