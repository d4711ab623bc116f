// The manifest "manifest.idx": the list of sealed segment file names of an index directory,
// oldest first, as UTF-8 text:
//
//   QUARN_MANIFEST_V1\n
//   seg-1700000000000000000.quarn\n
//   ...
//
// It is replaced as a whole (temporary file, sync, rename), so a reader sees either the old
// list or the new one. A missing or unreadable manifest is rebuilt from the directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vec/src/storage/segments/manifest_error.h"

namespace quarn::vec::manifest {

inline constexpr std::string_view kFileName = "manifest.idx";
inline constexpr std::string_view kMagic = "QUARN_MANIFEST_V1";

// Reads directory/"manifest.idx". No file: nullopt. Empty file: Corrupt. First line not
// exactly the magic (a CR before its LF is tolerated): InvalidMagic. Other open or read
// errors, and lines that are not UTF-8: Io. Name lines are trimmed of white space; lines
// left empty are skipped; duplicates are kept.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, ManifestError> read(
    const std::filesystem::path& directory);

// Replaces directory/"manifest.idx" with `names` through "manifest.{pid}.tmp": write, sync,
// close, rename, then sync the directory so the new list survives a power loss. Names are
// written as given. Any error is Io; a failure before the rename leaves the old manifest
// untouched (and may leave the temporary file behind).
[[nodiscard]] std::expected<void, ManifestError> write(const std::filesystem::path& directory,
                                                       std::span<const std::string> names);

// Lists `directory` for entries whose extension is exactly "quarn" (entries that cannot be
// read and names that are not UTF-8 are skipped), sorted in ascending byte order. A
// non-empty list is written as the new manifest; a failed write is ignored. A directory that
// cannot be listed gives an empty list.
[[nodiscard]] std::vector<std::string> rebuild(const std::filesystem::path& directory);

// True if `name` can only name an entry directly inside the index directory: non-empty, not
// "." or "..", and free of path separators and NUL bytes. Manifest lines failing this are
// never opened.
[[nodiscard]] bool names_entry_inside(std::string_view name) noexcept;

// True if `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_utf8(std::string_view bytes) noexcept;

}  // namespace quarn::vec::manifest
