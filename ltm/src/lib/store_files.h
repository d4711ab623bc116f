// The files of a store directory and the one way a store creates a directory it is given.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quarn::ltm {

// The store's database file inside its directory.
inline constexpr const char* kDatabaseFile = "memory.db";

// Creates `path` and its missing parents unless its metadata can be read; a path that exists
// is left as it is, even a file. On failure, the system's error text. A path holding a NUL
// byte is refused before any system call, which would stop at the NUL and create the prefix.
[[nodiscard]] std::expected<void, std::string> ensure_directory(
    const std::filesystem::path& path);

}  // namespace quarn::ltm
