// Display and debug texts of MemoryError. This is the one place where an error value becomes
// text, so every caller (store, binding, tests) shows the same words.
#include "ltm/src/lib/error.h"

#include <utility>

namespace quarn::ltm {

// Every enumerator has a case; "UNKNOWN" is reached only by a value outside them, such as an
// integer cast to ErrorCode.
std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidScope: return "INVALID_SCOPE";
    case ErrorCode::DimensionMismatch: return "DIMENSION_MISMATCH";
    case ErrorCode::EmbeddingModelMismatch: return "EMBEDDING_MODEL_MISMATCH";
    case ErrorCode::NotFound: return "NOT_FOUND";
    case ErrorCode::RevisionConflict: return "REVISION_CONFLICT";
    case ErrorCode::StoreBusy: return "STORE_BUSY";
    case ErrorCode::RecoveryRequired: return "RECOVERY_REQUIRED";
    case ErrorCode::CorruptStore: return "CORRUPT_STORE";
    case ErrorCode::EncryptionKeyUnavailable: return "ENCRYPTION_KEY_UNAVAILABLE";
    case ErrorCode::PolicyDenied: return "POLICY_DENIED";
    case ErrorCode::InvalidFilter: return "INVALID_FILTER";
    case ErrorCode::InvalidInput: return "INVALID_INPUT";
    case ErrorCode::IoError: return "IO_ERROR";
    case ErrorCode::DatabaseError: return "DATABASE_ERROR";
  }
  return "UNKNOWN";
}

// Each factory pairs the code with the variant of the same name. display and debug take the code
// from the field and the words from the variant, so the two must agree.
MemoryError MemoryError::invalid_scope(std::string message) {
  return {ErrorCode::InvalidScope, InvalidScope{std::move(message)}};
}
// The arguments come as expected, then actual, the order the texts print them: (384, 768) displays
// "Dimension mismatch: expected 384, got 768".
MemoryError MemoryError::dimension_mismatch(std::uint64_t expected, std::uint64_t actual) {
  return {ErrorCode::DimensionMismatch, DimensionMismatch{expected, actual}};
}
// Both names are taken by value and moved into the variant.
MemoryError MemoryError::embedding_model_mismatch(std::string expected, std::string actual) {
  return {ErrorCode::EmbeddingModelMismatch,
          EmbeddingModelMismatch{std::move(expected), std::move(actual)}};
}
MemoryError MemoryError::not_found(std::string id) {
  return {ErrorCode::NotFound, NotFound{std::move(id)}};
}
// The two numbers are printed in this order, expected first, then current.
MemoryError MemoryError::revision_conflict(std::string id, std::uint64_t expected,
                                           std::uint64_t current) {
  return {ErrorCode::RevisionConflict, RevisionConflict{std::move(id), expected, current}};
}
MemoryError MemoryError::store_busy(std::string message) {
  return {ErrorCode::StoreBusy, StoreBusy{std::move(message)}};
}
MemoryError MemoryError::recovery_required(std::string message) {
  return {ErrorCode::RecoveryRequired, RecoveryRequired{std::move(message)}};
}
MemoryError MemoryError::corrupt_store(std::string message) {
  return {ErrorCode::CorruptStore, CorruptStore{std::move(message)}};
}
MemoryError MemoryError::encryption_key_unavailable(std::string message) {
  return {ErrorCode::EncryptionKeyUnavailable, EncryptionKeyUnavailable{std::move(message)}};
}
MemoryError MemoryError::policy_denied(std::string message) {
  return {ErrorCode::PolicyDenied, PolicyDenied{std::move(message)}};
}
MemoryError MemoryError::invalid_filter(std::string message) {
  return {ErrorCode::InvalidFilter, InvalidFilter{std::move(message)}};
}
MemoryError MemoryError::invalid_input(std::string message) {
  return {ErrorCode::InvalidInput, InvalidInput{std::move(message)}};
}
MemoryError MemoryError::database_error(std::string message) {
  return {ErrorCode::DatabaseError, DatabaseError{std::move(message)}};
}
MemoryError MemoryError::io_error(std::string message) {
  return {ErrorCode::IoError, IoError{std::move(message)}};
}

namespace {

// Overloaded inherits every lambda and brings each call operator into one overload set, so
// std::visit picks the lambda by alternative type. C++20 aggregate deduction lets it be built
// straight from a braced list of lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The variant's own words, without the "[CODE] " prefix.
std::string body_text(const MemoryError::Variant& detail) {
  using E = MemoryError;
  // std::visit needs every lambda to return the same type. Each one here returns std::string,
  // including the copied message of InvalidScope.
  return std::visit(
      Overloaded{
          [](const E::InvalidScope& e) { return e.message; },
          [](const E::DimensionMismatch& e) {
            return "Dimension mismatch: expected " + std::to_string(e.expected) + ", got " +
                   std::to_string(e.actual);
          },
          [](const E::EmbeddingModelMismatch& e) {
            return "Embedding model mismatch: expected " + e.expected + ", got " + e.actual;
          },
          [](const E::NotFound& e) { return "Memory record not found: " + e.id; },
          [](const E::RevisionConflict& e) {
            // Example: id "m1", expected 3, current 5 gives "Revision conflict for record m1:
            // expected revision 3, current revision 5".
            return "Revision conflict for record " + e.id + ": expected revision " +
                   std::to_string(e.expected) + ", current revision " +
                   std::to_string(e.current);
          },
          [](const E::StoreBusy& e) { return "Store is busy or locked: " + e.message; },
          [](const E::RecoveryRequired& e) {
            return "Recovery required before store can be accessed: " + e.message;
          },
          [](const E::CorruptStore& e) { return "Corrupt store state: " + e.message; },
          [](const E::EncryptionKeyUnavailable& e) {
            return "Encryption key unavailable: " + e.message;
          },
          [](const E::PolicyDenied& e) {
            return "Policy denied memory operation: " + e.message;
          },
          [](const E::InvalidFilter& e) { return "Invalid filter: " + e.message; },
          [](const E::InvalidInput& e) { return "Invalid input parameter: " + e.message; },
          [](const E::DatabaseError& e) { return "Database error: " + e.message; },
          [](const E::IoError& e) { return "I/O error: " + e.message; },
      },
      detail);
}

// Only double quotes and backslashes are escaped; line feeds and other control bytes pass through
// unchanged. Example: a"b\c becomes "a\"b\\c".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The message text goes in unquoted and unescaped. Example: NotFound for id m7 displays
// "[NOT_FOUND] Memory record not found: m7".
std::string MemoryError::display() const {
  std::string out = "[";
  out += error_code_name(code);
  out += "] ";
  out += body_text(detail);
  return out;
}

// The text names the variant and lists its code and fields, for example NotFound { code:
// NOT_FOUND, id: "m7" }.
std::string MemoryError::debug() const {
  using E = MemoryError;
  const std::string code_field = "code: " + std::string(error_code_name(code));
  // This is the shared shape of every variant whose only field is a message; the message is always
  // quoted.
  auto with_message = [&](std::string_view name, const std::string& message) {
    return std::string(name) + " { " + code_field + ", message: " + quoted(message) + " }";
  };
  // Each alternative needs its own lambda. If a variant is added without one, the build fails
  // instead of falling through to some default.
  return std::visit(
      Overloaded{
          [&](const E::InvalidScope& e) { return with_message("InvalidScope", e.message); },
          [&](const E::DimensionMismatch& e) {
            // Numbers are printed bare and text fields go through quoted, so a quote inside a text
            // cannot end its field early.
            return "DimensionMismatch { " + code_field +
                   ", expected: " + std::to_string(e.expected) +
                   ", actual: " + std::to_string(e.actual) + " }";
          },
          [&](const E::EmbeddingModelMismatch& e) {
            // Unlike display, which prints the model names bare, debug quotes both, so names with
            // spaces stay clearly bounded.
            return "EmbeddingModelMismatch { " + code_field + ", expected: " +
                   quoted(e.expected) + ", actual: " + quoted(e.actual) + " }";
          },
          [&](const E::NotFound& e) {
            return "NotFound { " + code_field + ", id: " + quoted(e.id) + " }";
          },
          [&](const E::RevisionConflict& e) {
            // The fields appear in declaration order: id, then expected, then current.
            return "RevisionConflict { " + code_field + ", id: " + quoted(e.id) +
                   ", expected: " + std::to_string(e.expected) +
                   ", current: " + std::to_string(e.current) + " }";
          },
          [&](const E::StoreBusy& e) { return with_message("StoreBusy", e.message); },
          [&](const E::RecoveryRequired& e) {
            return with_message("RecoveryRequired", e.message);
          },
          [&](const E::CorruptStore& e) { return with_message("CorruptStore", e.message); },
          [&](const E::EncryptionKeyUnavailable& e) {
            return with_message("EncryptionKeyUnavailable", e.message);
          },
          [&](const E::PolicyDenied& e) { return with_message("PolicyDenied", e.message); },
          [&](const E::InvalidFilter& e) { return with_message("InvalidFilter", e.message); },
          [&](const E::InvalidInput& e) { return with_message("InvalidInput", e.message); },
          [&](const E::DatabaseError& e) { return with_message("DatabaseError", e.message); },
          [&](const E::IoError& e) { return with_message("IoError", e.message); },
      },
      detail);
}

}  // namespace quarn::ltm
