// Display texts of ManifestError, built here and nowhere else.
#include "vec/src/storage/segments/manifest_error.h"

#include "vec/src/storage/posix_file.h"

namespace quarn::vec {

// errno is turned into the operating system's text here, so the Io alternative carries only the
// message.
ManifestError ManifestError::io_errno(int err) { return io(storage::errno_text(err)); }

std::string ManifestError::to_string() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return "I/O error: " + e.message; }
    std::string operator()(const InvalidMagic&) const { return "invalid manifest magic"; }
    std::string operator()(const Corrupt&) const { return "corrupt manifest entry"; }
  };
  // The visitor has one overload per variant alternative, so each kind maps to exactly one fixed
  // text.
  return std::visit(Visitor{}, kind);
}

}  // namespace quarn::vec
