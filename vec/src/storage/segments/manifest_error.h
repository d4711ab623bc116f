// Errors of reading or writing the manifest "manifest.idx".
#pragma once

#include <string>
#include <variant>

namespace quarn::vec {

struct ManifestError {
  struct Io {
    std::string message;  // the operating system's text
  };
  struct InvalidMagic {};
  struct Corrupt {};
  std::variant<Io, InvalidMagic, Corrupt> kind;

  static ManifestError io(std::string message) { return {Io{std::move(message)}}; }
  static ManifestError io_errno(int err);
  static ManifestError invalid_magic() { return {InvalidMagic{}}; }
  static ManifestError corrupt() { return {Corrupt{}}; }

  // "I/O error: {}", "invalid manifest magic", "corrupt manifest entry".
  [[nodiscard]] std::string to_string() const;
};

}  // namespace quarn::vec
