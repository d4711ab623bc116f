// MemoryError: the one error value of the memory store. Every variant carries its ErrorCode;
// the display text ("[" + code + "] " + the variant's text) is what callers show.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::ltm {

// The enumerators are not in the same order as the Variant alternatives below: IoError comes
// before DatabaseError here and after it there. So a variant's index() cannot stand in for its
// code.
enum class ErrorCode {
  InvalidScope,
  DimensionMismatch,
  EmbeddingModelMismatch,
  NotFound,
  RevisionConflict,
  StoreBusy,
  RecoveryRequired,
  CorruptStore,
  EncryptionKeyUnavailable,
  PolicyDenied,
  InvalidFilter,
  InvalidInput,
  IoError,
  DatabaseError,
};

// "INVALID_SCOPE", "DIMENSION_MISMATCH", ...
[[nodiscard]] std::string_view error_code_name(ErrorCode code);

// code and detail are two independent fields, and nothing in the type ties one to the other.
// Matching them is up to whoever builds the value; the static builders do it for each variant.
struct MemoryError {
  struct InvalidScope { std::string message; };
  // check_dimensions builds this as (dimensions, embedding.size()). For example, a 384-dimension
  // store given a 512-float vector gives expected 384 and actual 512.
  struct DimensionMismatch { std::uint64_t expected; std::uint64_t actual; };
  struct EmbeddingModelMismatch { std::string expected; std::string actual; };
  struct NotFound { std::string id; };
  struct RevisionConflict { std::string id; std::uint64_t expected; std::uint64_t current; };
  struct StoreBusy { std::string message; };
  struct RecoveryRequired { std::string message; };
  struct CorruptStore { std::string message; };
  struct EncryptionKeyUnavailable { std::string message; };
  struct PolicyDenied { std::string message; };
  struct InvalidFilter { std::string message; };
  struct InvalidInput { std::string message; };
  struct DatabaseError { std::string message; };
  struct IoError { std::string message; };

  using Variant = std::variant<InvalidScope, DimensionMismatch, EmbeddingModelMismatch, NotFound,
                               RevisionConflict, StoreBusy, RecoveryRequired, CorruptStore,
                               EncryptionKeyUnavailable, PolicyDenied, InvalidFilter,
                               InvalidInput, DatabaseError, IoError>;

  // Branch on this field, not on the alternative held in detail. error_code_name turns it into the
  // upper-case text that display() puts in brackets.
  ErrorCode code;
  Variant detail;

  // Builders that pair each variant with its usual code.
  static MemoryError invalid_scope(std::string message);
  // The argument order matches the field order: the configured count first, then the length
  // actually given.
  static MemoryError dimension_mismatch(std::uint64_t expected, std::uint64_t actual);
  static MemoryError embedding_model_mismatch(std::string expected, std::string actual);
  static MemoryError not_found(std::string id);
  static MemoryError revision_conflict(std::string id, std::uint64_t expected,
                                       std::uint64_t current);
  static MemoryError store_busy(std::string message);
  static MemoryError recovery_required(std::string message);
  static MemoryError corrupt_store(std::string message);
  static MemoryError encryption_key_unavailable(std::string message);
  static MemoryError policy_denied(std::string message);
  static MemoryError invalid_filter(std::string message);
  static MemoryError invalid_input(std::string message);
  static MemoryError database_error(std::string message);
  static MemoryError io_error(std::string message);

  // "[CODE] text", e.g. "[NOT_FOUND] Memory record not found: abc".
  [[nodiscard]] std::string display() const;
  // Variant name and fields, for diagnostics.
  [[nodiscard]] std::string debug() const;
};

// Result<void> carries no value, so success is just an engaged result. Callers test it with ! and
// forward error(), as memory_store.cc does at each step.
template <typename T>
using Result = std::expected<T, MemoryError>;

}  // namespace quarn::ltm
