// Errors of the vector engine: the log's and the index's, with their display texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quarn::vec {

// Error of the write-ahead log. Displays as "I/O: {}" or "corrupt entry at offset {}".
struct WalError {
  struct Io {
    std::string message;  // the operating system's text
  };
  struct Corrupt {
    std::uint64_t offset;
  };
  std::variant<Io, Corrupt> kind;

  static WalError io(std::string message) { return WalError{Io{std::move(message)}}; }
  static WalError corrupt(std::uint64_t offset) { return WalError{Corrupt{offset}}; }
  [[nodiscard]] std::string to_string() const;
};

// Error of an index operation. Displays as "WAL error: {}" or "Dimension mismatch".
struct IndexError {
  struct DimensionMismatch {};
  std::variant<WalError, DimensionMismatch> kind;

  static IndexError dimension_mismatch() { return IndexError{DimensionMismatch{}}; }
  static IndexError wal(WalError e) { return IndexError{std::move(e)}; }
  [[nodiscard]] std::string to_string() const;
};

}  // namespace quarn::vec
