// Version-4 ids from getrandom(2).
#include "ltm/src/lib/memory_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace quarn::ltm {

std::string format_memory_id(std::array<std::uint8_t, 16> bytes) {
  // Keeps the low nibble and forces the high nibble to 4. For example, 0xAB & 0x0F = 0x0B, then |
  // 0x40 = 0x4B, so the third group always starts with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and forces the top two to 10. For example, 0xFF becomes 0xBF, so the
  // fourth group starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving 8-4-4-4-12. That is 16 × 2 + 4 = 36
    // characters, the size reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

Result<std::string> new_memory_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked. The loop asks again for the rest until all 16 are
  // filled, and retries after EINTR.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(MemoryError::io_error(
          std::string("Failed to read random bytes for a memory id: ") + std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return format_memory_id(bytes);
}

}  // namespace quarn::ltm
