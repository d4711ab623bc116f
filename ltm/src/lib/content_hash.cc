// content_hash over the engine's SipHash-1-3, whose output is fixed for good.
#include "ltm/src/lib/content_hash.h"

#include "vec/src/util/siphash.h"

namespace quarn::ltm {

std::vector<std::uint8_t> content_hash(std::string_view content) {
  std::vector<std::uint8_t> input(content.begin(), content.end());
  input.push_back(0xFF);
  const std::uint64_t digest = vec::siphash13(input);
  std::vector<std::uint8_t> bytes(8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(digest >> (8 * i));
  }
  return bytes;
}

}  // namespace quarn::ltm
