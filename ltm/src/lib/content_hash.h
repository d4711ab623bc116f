// The content hash stored with every record: SipHash-1-3 under the all-zero key over the
// content's UTF-8 bytes followed by one 0xFF byte. The trailing byte keeps the hash of a text
// apart from the hash of the same bytes used as a prefix of a longer input.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn::ltm {

// The 64-bit digest as 8 bytes, least significant first.
[[nodiscard]] std::vector<std::uint8_t> content_hash(std::string_view content);

}  // namespace quarn::ltm
