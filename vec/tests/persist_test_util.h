// Helpers for tests that work on real files: a temporary directory removed afterwards, whole
// file reads and writes, and capture of diagnostic log lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "vec/src/util/log.h"

namespace quarn::vec::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    // mkdtemp replaces the trailing six X characters of the buffer in place, so the template must
    // live in a mutable string. Aborting on failure stops a test from running with no directory to
    // work in.
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails. The whole
    // tree is removed, including any files a test left inside.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted because a copy would hold the same path, and both destructors would remove
  // the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads every byte up to end of stream. A file that cannot be opened gives an empty string
  // rather than an error, so tests compare contents instead of checking for success.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // Truncation matters when a test rewrites a file shorter than before: no stale tail bytes from
  // the earlier contents survive.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian encoders for building files byte by byte.
inline void put_u8(std::string& s, std::uint8_t v) { s.push_back(static_cast<char>(v)); }
inline void put_u32(std::string& s, std::uint32_t v) {
  // The lowest byte goes first. For example, 0x01020304 appends the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The memcpy takes the float's exact bit pattern without breaking aliasing rules. put_u32 then
// writes it least significant byte first.
inline void put_f32(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(s, v);
}
// Copies the bytes in host order, so it reverses put_u32 only on a little-endian host. The caller
// must keep at + 4 within the string.
inline std::uint32_t get_u32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline std::uint64_t get_u64(const std::string& s, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

// Turns diagnostic logging on at Info for the fixture's lifetime and keeps every line as
// "LEVEL target: message".
class LogCapture {
 public:
  LogCapture() {
    // The sink captures this, so the capture must outlive any logging done while it is installed.
    // The mutex guards lines_ when messages arrive from several threads.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(log::level_name(level)) + " " + std::string(target) + ": " +
                       std::string(message));
    });
    log::set_level(log::Level::Info);
  }
  ~LogCapture() {
    // Logging is turned off before the sink is cleared, so no later message is routed to a sink
    // that captured a destroyed object.
    log::set_level(log::Level::Off);
    log::set_sink({});
  }
  // Returns a copy taken under the lock, so a test can inspect the lines while logging continues.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quarn::vec::testing
