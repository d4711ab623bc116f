// Display texts of the engine's errors: the only place they are written.
#include "vec/src/concurrent/index_error.h"

#include <type_traits>

namespace quarn::vec {

std::string WalError::to_string() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // Only Io and Corrupt exist, so the else branch is Corrupt. Corrupt{4096} displays
        // "corrupt entry at offset 4096".
        if constexpr (std::is_same_v<K, Io>) {
          return "I/O: " + k.message;
        } else {
          return "corrupt entry at offset " + std::to_string(k.offset);
        }
      },
      kind);
}

std::string IndexError::to_string() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // WAL texts nest, for example "WAL error: I/O: " followed by the system's message.
        if constexpr (std::is_same_v<K, WalError>) {
          return "WAL error: " + k.to_string();
        } else {
          return "Dimension mismatch";
        }
      },
      kind);
}

}  // namespace quarn::vec
