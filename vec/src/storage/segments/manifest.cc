// The manifest: reading with its tolerances, the atomic replace, and the rebuild from the
// directory listing.
#include "vec/src/storage/segments/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "vec/src/storage/posix_file.h"

namespace quarn::vec::manifest {
namespace {

// Chunk size for reading the manifest; a chunk that comes back shorter than this marks end of
// file.
constexpr std::size_t kReadBuffer = 8192;

// Decodes the code point starting at s[i] of a valid UTF-8 string; sets `len` to its size.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  // The sequence length comes from the lead byte alone, so this relies on valid UTF-8. The mask
  // keeps the payload bits: for C3 A9, 0xC3 & 0x1F gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  const std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

// The Unicode White_Space property.
bool is_white(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends. REQUIRES: `s` is valid UTF-8.
std::string_view trim_white(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_white(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!is_white(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool has_quarn_extension(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  // rfind takes the last dot, so "a.b.quarn" matches, while dot != 0 rejects a bare ".quarn". The
  // comparison is case-sensitive.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "quarn";
}

}  // namespace

bool is_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    char32_t min;
    // Leads C0 and C1 can only start overlong two-byte forms, and F5 and up exceed U+10FFFF. Both
    // fall to the else branch, together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    char32_t cp = b0 & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong encodings: E0 80 80 decodes to 0, which is below 0x800. Surrogates and
    // values past U+10FFFF are rejected as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool names_entry_inside(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<std::optional<std::vector<std::string>>, ManifestError> read(
    const std::filesystem::path& directory) {
  auto fd = storage::open_file(directory / kFileName, O_RDONLY);
  if (!fd) {
    if (fd.error() == ENOENT) return std::nullopt;
    return std::unexpected(ManifestError::io_errno(fd.error()));
  }
  std::string text;
  std::array<char, kReadBuffer> buf;
  for (;;) {
    auto n = storage::read_full(fd->get(), buf.data(), buf.size());
    if (!n) return std::unexpected(ManifestError::io_errno(n.error()));
    text.append(buf.data(), *n);
    // read_full returns a short count only at end of file, so a partial buffer ends the loop. A
    // file whose size is an exact multiple of 8192 needs one more read, which returns 0.
    if (*n < buf.size()) break;
  }
  if (text.empty()) return std::unexpected(ManifestError::corrupt());

  std::vector<std::string> names;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = next;
    // Dropping a trailing CR accepts CRLF line endings, including on the magic line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_utf8(line)) return std::unexpected(ManifestError::io("stream did not contain valid UTF-8"));
    if (first) {
      if (line != kMagic) return std::unexpected(ManifestError::invalid_magic());
      first = false;
      continue;
    }
    // The UTF-8 check above is what makes trim_white's precondition hold.
    std::string_view name = trim_white(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::expected<void, ManifestError> write(const std::filesystem::path& directory,
                                         std::span<const std::string> names) {
  // The process id in the temporary name keeps two processes writing in the same directory from
  // sharing one temporary file.
  const auto tmp = directory / ("manifest." + std::to_string(::getpid()) + ".tmp");
  std::string text;
  text.append(kMagic).push_back('\n');
  for (const auto& name : names) text.append(name).push_back('\n');
  {
    auto fd = storage::open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(ManifestError::io_errno(fd.error()));
    if (auto r = storage::write_all(fd->get(), text.data(), text.size()); !r)
      return std::unexpected(ManifestError::io_errno(r.error()));
    if (auto r = storage::sync_fd(fd->get()); !r)
      return std::unexpected(ManifestError::io_errno(r.error()));
    // close is checked explicitly because a deferred write error can surface there; release stops
    // UniqueFd from closing the descriptor a second time.
    if (::close(fd->release()) != 0) return std::unexpected(ManifestError::io_errno(errno));
  }
  // rename swaps in the new manifest in one step; the directory sync only after it makes the new
  // entry durable.
  if (::rename(tmp.c_str(), (directory / kFileName).c_str()) != 0)
    return std::unexpected(ManifestError::io_errno(errno));
  if (auto r = storage::sync_directory(directory); !r)
    return std::unexpected(ManifestError::io_errno(r.error()));
  return {};
}

std::vector<std::string> rebuild(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  // The "." and ".." entries also come back from readdir, but they fail the extension check.
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!is_utf8(name) || !has_quarn_extension(name)) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // Byte order, so for example "seg-10.quarn" sorts before "seg-9.quarn".
  std::sort(names.begin(), names.end());
  if (!names.empty()) (void)write(directory, names);
  return names;
}

}  // namespace quarn::vec::manifest
