// Errors of reading or writing a sealed segment file. No index operation hands one to its
// caller: a bad segment is skipped at open and a failed seal is logged.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quarn::vec {

struct SegmentError {
  struct BadMagic {};
  struct UnsupportedVersion {
    std::uint32_t found;
  };
  struct Io {
    std::string message;  // the operating system's text
  };
  struct Truncated {};
  struct DimensionMismatch {};
  std::variant<BadMagic, UnsupportedVersion, Io, Truncated, DimensionMismatch> kind;

  static SegmentError bad_magic() { return {BadMagic{}}; }
  static SegmentError unsupported_version(std::uint32_t v) { return {UnsupportedVersion{v}}; }
  static SegmentError io(std::string message) { return {Io{std::move(message)}}; }
  static SegmentError io_errno(int err);
  static SegmentError truncated() { return {Truncated{}}; }
  static SegmentError dimension_mismatch() { return {DimensionMismatch{}}; }

  // "invalid magic bytes", "unsupported version {}", "I/O error: {}", "file too small",
  // "dimension mismatch".
  [[nodiscard]] std::string to_string() const;
};

}  // namespace quarn::vec
