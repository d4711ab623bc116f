// UTF-8 validation and lossy decoding of byte strings read back from storage.
#pragma once

#include <string>
#include <string_view>

namespace quarn::ltm {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace quarn::ltm
