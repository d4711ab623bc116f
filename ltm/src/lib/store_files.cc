// Directory creation for store open and backup.
#include "ltm/src/lib/store_files.h"

#include <sys/stat.h>

#include <system_error>

namespace quarn::ltm {

std::expected<void, std::string> ensure_directory(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected("path contains a NUL character");
  }
  struct stat info{};
  // A stat failure for any reason, not only absence, falls through to creation.
  if (::stat(path.c_str(), &info) == 0) return {};
  std::error_code ec;
  // The error_code overload reports failure through ec rather than throwing.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace quarn::ltm
